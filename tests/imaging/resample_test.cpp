#include "imaging/resample.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "imaging/resample_kernel.hpp"
#include "support/decoding.hpp"
#include "support/fixtures.hpp"

namespace glimbra::imaging {
namespace {

using testing::make_image;
using testing::samples_of;

constexpr SampleLayout kAllLayouts[] = {
    SampleLayout::Grey8,  SampleLayout::GreyAlpha8,  SampleLayout::Rgb8,  SampleLayout::Rgba8,
    SampleLayout::Grey16, SampleLayout::GreyAlpha16, SampleLayout::Rgb16, SampleLayout::Rgba16,
    SampleLayout::RgbF32, SampleLayout::RgbaF32,
};

// Random samples over the whole range of the layout; float pictures also get
// values outside 0..1 and the odd NaN, which the passes must treat alike.
DecodedImage random_image(std::uint32_t width, std::uint32_t height, SampleLayout layout,
                          std::uint32_t seed) {
  auto image = DecodedImage::allocate(width, height, layout);
  EXPECT_TRUE(image);
  std::mt19937 rng(seed);
  const std::size_t count = std::size_t(width) * height * channel_count(layout);
  switch (sample_type(layout)) {
    case SampleType::U8:
      for (std::size_t i = 0; i < count; ++i) image->samples.as<std::uint8_t>()[i] = std::uint8_t(rng());
      break;
    case SampleType::U16:
      for (std::size_t i = 0; i < count; ++i) image->samples.as<std::uint16_t>()[i] = std::uint16_t(rng());
      break;
    case SampleType::F32: {
      std::uniform_real_distribution<float> value(-0.25f, 1.25f);
      for (std::size_t i = 0; i < count; ++i) {
        image->samples.as<float>()[i] =
            rng() % 97 == 0 ? std::numeric_limits<float>::quiet_NaN() : value(rng);
      }
      break;
    }
  }
  return std::move(*image);
}

bool same_bytes(const DecodedImage& a, const DecodedImage& b) {
  return a.width == b.width && a.height == b.height && a.layout == b.layout &&
         a.samples.size() == b.samples.size() &&
         (a.samples.size() == 0 || std::memcmp(a.samples.data(), b.samples.data(), a.samples.size()) == 0);
}

TEST(Lanczos3, KernelValues) {
  struct Case {
    float x;
    float value;
  };
  const Case cases[] = {
      {0.0f, 1.0f},        {0.25f, 0.890067f},  {-0.25f, 0.890067f},
      {0.5f, 0.607927f},   {1.25f, -0.132871f}, {1.5f, -0.135095f},
      {-1.5f, -0.135095f}, {2.5f, 0.024317f},   {3.0f, 0.0f},
      {-3.0f, 0.0f},       {7.0f, 0.0f},        {std::numeric_limits<float>::quiet_NaN(), 0.0f},
  };
  for (const auto& c : cases) EXPECT_NEAR(detail::lanczos3(c.x), c.value, 1e-6f) << "x = " << c.x;
  EXPECT_EQ(detail::lanczos3(0.0f), 1.0f);
  EXPECT_EQ(detail::lanczos3(3.0f), 0.0f);
  // Float π and the single-precision sine leave the zeros at 1 and 2 a
  // hair away from zero.
  for (float x : {1.0f, 2.0f}) {
    EXPECT_NE(detail::lanczos3(x), 0.0f);
    EXPECT_LT(std::fabs(detail::lanczos3(x)), 1e-6f);
  }
}

TEST(Lanczos3, PassWeightsWhenShrinkingAndEnlarging) {
  struct Case {
    std::uint32_t n, m;
    std::vector<std::uint32_t> first, count;
    std::vector<std::vector<float>> weights;
  };
  const Case cases[] = {
      {4,
       2,
       {0, 0},
       {4, 4},
       {{0.464192f, 0.464192f, 0.140911f, -0.069296f}, {-0.069296f, 0.140911f, 0.464192f, 0.464192f}}},
      {2,
       4,
       {0, 0, 0, 0},
       {2, 2, 2, 2},
       {{1.175478f, -0.175478f}, {0.767129f, 0.232871f}, {0.232871f, 0.767129f}, {-0.175478f, 1.175478f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.n << " -> " << c.m);
    const auto pw = detail::pass_weights(c.n, c.m);
    ASSERT_TRUE(pw);
    EXPECT_EQ(pw->first, c.first);
    EXPECT_EQ(pw->count, c.count);
    for (std::uint32_t o = 0; o < c.m; ++o) {
      for (std::uint32_t t = 0; t < c.count[o]; ++t) {
        EXPECT_NEAR(pw->weights[o * pw->stride + t], c.weights[o][t], 1e-6f)
            << "position " << o << " tap " << t;
      }
    }
  }
}

TEST(Lanczos3, WindowsStayInsideTheSourceAndSumToOne) {
  for (auto [n, m] : {std::pair{4000u, 568u}, {3u, 1000u}, {1u, 7u}, {1000u, 1u}, {5u, 5u}}) {
    const auto pw = detail::pass_weights(n, m);
    ASSERT_TRUE(pw);
    for (std::uint32_t o = 0; o < m; ++o) {
      ASSERT_GE(pw->count[o], 1u);
      ASSERT_LE(pw->first[o] + pw->count[o], n);
      float sum = 0.0f;
      for (std::uint32_t t = 0; t < pw->count[o]; ++t) sum += pw->weights[o * pw->stride + t];
      EXPECT_NEAR(sum, 1.0f, 1e-5f) << n << " -> " << m << " position " << o;
    }
  }
  const auto empty = detail::pass_weights(0, 3);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->count, (std::vector<std::uint32_t>{0, 0, 0}));
}

// Windows tens of millions of taps long, where neighbouring taps share their
// float argument and the fast passes reuse the kernel value: every weight,
// whole or made a chunk at a time, is the definition's to the bit.
TEST(Lanczos3, LongWindowsGiveTheDefinitionsWeights) {
  const std::uint32_t n = (1u << 24) + (1u << 23) + 12345u;  // taps beyond 2^24 round in pairs
  const auto pw = detail::pass_weights(n, 1);
  ASSERT_TRUE(pw);
  const std::uint32_t count = pw->count[0];
  ASSERT_EQ(count, n);
  const auto same_bits = [&](const std::vector<float>& got, std::uint32_t from) {
    return got.size() <= count - from &&
           std::memcmp(got.data(), pw->weights.data() + from, got.size() * sizeof(float)) == 0;
  };
  const auto whole = detail::fast_pass_weights(n, 1, 0);
  ASSERT_EQ(whole.size(), count);
  EXPECT_TRUE(same_bits(whole, 0));
  for (std::uint32_t from : {0u, (1u << 24) + 3u, count - 4000u}) {
    const auto chunk = detail::fast_pass_weights(n, 1, 0, from, from + 4096);
    ASSERT_EQ(chunk.size(), std::min(4096u, count - from));
    EXPECT_TRUE(same_bits(chunk, from)) << "from tap " << from;
  }
}

TEST(ResizeExact, OneRowSamples) {
  struct Case {
    std::vector<std::uint8_t> row;
    std::uint32_t width;
    std::vector<std::uint8_t> expected;
  };
  const Case cases[] = {
      {{0, 255}, 4, {0, 59, 196, 255}},  // outer sums −44.75 and 299.75, clamped
      {{0, 255, 0, 255}, 2, {101, 154}},
      {{10, 20, 30, 40, 50, 60}, 3, {15, 35, 55}},  // 14.85, 35.00, 55.15 before rounding
  };
  for (const auto& c : cases) {
    const auto source = make_image(std::uint32_t(c.row.size()), 1, SampleLayout::Grey8, c.row);
    const auto result = resize_exact(source, c.width, 1);
    ASSERT_TRUE(result);
    EXPECT_EQ(samples_of<std::uint8_t>(*result), c.expected);
  }
}

TEST(ResizeExact, SixteenBitSamplesKeepTheirRange) {
  const auto source = make_image(2, 1, SampleLayout::Grey16, std::vector<std::uint16_t>{0, 65535});
  const auto result = resize_exact(source, 4, 1);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->layout, SampleLayout::Grey16);
  EXPECT_EQ(samples_of<std::uint16_t>(*result), (std::vector<std::uint16_t>{0, 15261, 50274, 65535}));

  // Alpha is filtered with the same weights as colour, unpremultiplied.
  const auto rgba =
      make_image(2, 1, SampleLayout::Rgba16, std::vector<std::uint16_t>{65535, 0, 0, 0, 0, 0, 65535, 65535});
  const auto wide = resize_exact(rgba, 4, 1);
  ASSERT_TRUE(wide);
  EXPECT_EQ(samples_of<std::uint16_t>(*wide),
            (std::vector<std::uint16_t>{65535, 0, 0, 0, 50274, 0, 15261, 15261, 15261, 0, 50274, 50274, 0, 0,
                                        65535, 65535}));
}

TEST(ResizeExact, FloatSamplesAreClampedButNaNSurvives) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The NaN sits in the green channel; a 2 × 2 picture enlarged to 3 × 3 puts
  // it under every window.
  const auto source = make_image(2, 2, SampleLayout::RgbF32,
                               std::vector<float>{2.0f, nan, 0.5f, 2.0f, 0.25f, 0.5f,  //
                                                  -1.0f, 0.75f, 0.5f, -1.0f, 1.0f, 0.5f});
  const auto result = resize_exact(source, 3, 3);
  ASSERT_TRUE(result);
  const auto out = samples_of<float>(*result);
  for (std::size_t p = 0; p < 9; ++p) {
    EXPECT_TRUE(std::isnan(out[p * 3 + 1])) << "pixel " << p;
    for (std::size_t c : {0u, 2u}) {
      EXPECT_GE(out[p * 3 + c], 0.0f);
      EXPECT_LE(out[p * 3 + c], 1.0f);
    }
  }
  EXPECT_EQ(out[0], 1.0f);      // 2.0 clipped
  EXPECT_EQ(out[6 * 3], 0.0f);  // −1.0 clipped

  // Copies do not clip.
  for (const auto& copy : {resize_exact(source, 2, 2), fit_into_box(source, 2, 2)}) {
    ASSERT_TRUE(copy);
    EXPECT_TRUE(same_bytes(*copy, source));
  }
}

TEST(ResizeExact, EqualSizeIsASampleForSampleCopyInEveryLayout) {
  for (const auto layout : kAllLayouts) {
    const auto source = random_image(7, 5, layout, 11);
    for (const auto& copy : {resize_exact(source, 7, 5), fit_into_box(source, 7, 5)}) {
      ASSERT_TRUE(copy);
      EXPECT_TRUE(same_bytes(*copy, source)) << ::testing::PrintToString(layout);
      EXPECT_NE(copy->samples.data(), source.samples.data());
    }
  }
}

// The largest difference between the samples of two pictures of one layout
// and size, in steps for integer samples; NaN matches NaN alone.
double largest_difference(const DecodedImage& a, const DecodedImage& b) {
  if (a.width != b.width || a.height != b.height || a.layout != b.layout) {
    return std::numeric_limits<double>::infinity();
  }
  double largest = 0;
  const auto compare = [&](auto sample) {
    using T = decltype(sample);
    const auto x = samples_of<T>(a), y = samples_of<T>(b);
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double u = static_cast<double>(x[i]), v = static_cast<double>(y[i]);
      if (std::isnan(u) || std::isnan(v)) {
        if (!(std::isnan(u) && std::isnan(v))) largest = std::numeric_limits<double>::infinity();
        continue;
      }
      largest = std::max(largest, std::fabs(u - v));
    }
  };
  switch (sample_type(a.layout)) {
    case SampleType::U8: compare(std::uint8_t{}); break;
    case SampleType::U16: compare(std::uint16_t{}); break;
    case SampleType::F32: compare(float{}); break;
  }
  return largest;
}

DecodedImage mirrored(const DecodedImage& image, bool across_columns) {
  auto out = image.clone();
  EXPECT_TRUE(out);
  const std::size_t pixel = bytes_per_pixel(image.layout);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    if (!across_columns) {
      std::memcpy(out->row(y), image.row(image.height - 1 - y), image.row_bytes());
      continue;
    }
    for (std::uint32_t x = 0; x < image.width; ++x) {
      std::memcpy(out->row(y) + x * pixel, image.row(y) + (image.width - 1 - x) * pixel, pixel);
    }
  }
  return std::move(*out);
}

// Float sums round where integer ones round away: a float sample comes out
// as c · Σw, and the weights of a window sum to one only to a few ulp per
// tap, so float pictures hold these properties within this much, not to the
// bit. Integer samples round to the nearest step and keep them exactly.
constexpr double kFloatRounding = 1e-5;

TEST(ResizeExact, ConstantPictureStaysConstantInEveryLayoutAndSize) {
  struct Change {
    std::uint32_t w, h, nw, nh;
  };
  const Change changes[] = {{37, 23, 5, 3},   {37, 23, 80, 61}, {37, 23, 37, 4}, {37, 23, 1, 1}, {37, 23, 200, 23},
                            {37, 23, 36, 24}, {1, 1, 9, 4},     {2, 3, 1, 7},    {1000, 3, 7, 2}};
  // Middling values and the two ends of the range, a different one per channel.
  const double levels[][4] = {{10 / 255.0, 200 / 255.0, 30 / 255.0, 128 / 255.0}, {0, 1, 1, 0}};
  for (const auto layout : kAllLayouts) {
    for (const auto& level : levels) {
      for (const auto& c : changes) {
        SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(layout) << ", " << c.w << " x " << c.h << " -> "
                                          << c.nw << " x " << c.nh << ", level " << level[0]);
        const auto constant = [&](std::uint32_t width, std::uint32_t height) {
          auto image = make_image(width, height, layout);
          const unsigned channels = channel_count(layout);
          for (std::size_t i = 0; i < std::size_t{width} * height * channels; ++i) {
            const double v = level[i % channels];
            switch (sample_type(layout)) {
              case SampleType::U8:
                image.samples.as<std::uint8_t>()[i] = static_cast<std::uint8_t>(std::lround(v * 255));
                break;
              case SampleType::U16:
                image.samples.as<std::uint16_t>()[i] = static_cast<std::uint16_t>(std::lround(v * 65535));
                break;
              case SampleType::F32: image.samples.as<float>()[i] = static_cast<float>(v); break;
            }
          }
          return image;
        };
        const auto result = resize_exact(constant(c.w, c.h), c.nw, c.nh);
        ASSERT_TRUE(result);
        const double tolerance = sample_type(layout) == SampleType::F32 ? kFloatRounding : 0;
        EXPECT_LE(largest_difference(*result, constant(c.nw, c.nh)), tolerance);
      }
    }
  }
}

// Lanczos3 is symmetric, so a mirrored picture gives the mirrored result.
// Not to the bit: a window's centre is (o + ½) · n / m in single precision,
// which lands a mirrored position up to about n · 2^-24 samples off its
// mirror image, and a mirrored window sums its weights and samples in the
// opposite order. Integer samples are thus at most one step off, and only
// rarely; a shifted phase or an edge handled on one side only would be off
// by far more.
TEST(ResizeExact, MirroredPictureGivesTheMirroredResult) {
  struct Change {
    std::uint32_t w, h, nw, nh;
  };
  const Change changes[] = {{53, 29, 17, 9}, {19, 7, 50, 23}, {64, 40, 32, 20}, {30, 30, 20, 20},
                            {3, 90, 121, 2}, {9, 5, 600, 6},  {100, 100, 30, 30}};
  std::uint32_t seed = 500;
  for (const auto layout : kAllLayouts) {
    for (const auto& c : changes) {
      const auto source = random_image(c.w, c.h, layout, seed++);
      const auto result = resize_exact(source, c.nw, c.nh);
      ASSERT_TRUE(result);
      for (const bool across_columns : {true, false}) {
        SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(layout) << ", " << c.w << " x " << c.h
                                          << " -> " << c.nw << " x " << c.nh << ", mirrored "
                                          << (across_columns ? "left to right" : "top to bottom"));
        const auto from_mirror = resize_exact(mirrored(source, across_columns), c.nw, c.nh);
        ASSERT_TRUE(from_mirror);
        const double tolerance = sample_type(layout) == SampleType::F32 ? kFloatRounding : 1;
        EXPECT_LE(largest_difference(*from_mirror, mirrored(*result, across_columns)), tolerance);
      }
    }
  }
}

// A side that keeps its size is passed through: the picture resized along
// the other side alone is each of its rows (or columns) resized alone. To the
// bit for integer samples; a float one takes the kernel's near-zeros at one
// and two samples (about 2e-8, see resample_kernel.hpp) of its neighbours,
// which is also why a NaN would spread along that side: the source here has
// none.
TEST(ResizeExact, ASideThatKeepsItsSizeIsLeftAsItWas) {
  for (const auto layout : kAllLayouts) {
    SCOPED_TRACE(::testing::PrintToString(layout));
    auto source = random_image(9, 7, layout, 77);
    if (sample_type(layout) == SampleType::F32) {
      float* samples = source.samples.as<float>();
      for (std::size_t i = 0; i < source.samples.size() / sizeof(float); ++i) {
        if (std::isnan(samples[i])) samples[i] = 0.5f;
      }
    }
    const double tolerance = sample_type(layout) == SampleType::F32 ? kFloatRounding : 0;
    const auto narrower = resize_exact(source, 4, 7);
    ASSERT_TRUE(narrower);
    for (std::uint32_t y = 0; y < 7; ++y) {
      const auto row = resize_exact(crop(source, 0, y, 9, 1).value(), 4, 1);
      ASSERT_TRUE(row);
      EXPECT_LE(largest_difference(*row, crop(*narrower, 0, y, 4, 1).value()), tolerance) << "row " << y;
    }
    const auto shorter = resize_exact(source, 9, 4);
    ASSERT_TRUE(shorter);
    for (std::uint32_t x = 0; x < 9; ++x) {
      const auto column = resize_exact(crop(source, x, 0, 1, 7).value(), 1, 4);
      ASSERT_TRUE(column);
      EXPECT_LE(largest_difference(*column, crop(*shorter, x, 0, 1, 4).value()), tolerance) << "column " << x;
    }
  }
}

// The vector passes (SSE2, AVX2, and the best unit of this processor)
// against the scalar definition: the same bits in every layout, with widths
// that leave partial register blocks and heights that leave partial bands.
TEST(ResizeExact, FastPassesMatchTheReferenceBitForBit) {
  struct Size {
    std::uint32_t w, h, nw, nh;
  };
  const Size sizes[] = {{53, 29, 17, 9}, {19, 7, 50, 23}, {64, 40, 64, 13}, {33, 1, 5, 6},
                        {3, 90, 121, 2}, {130, 11, 7, 3}, {9, 5, 600, 6}};
  std::uint32_t seed = 1;
  for (const auto layout : kAllLayouts) {
    for (const auto& s : sizes) {
      const auto source = random_image(s.w, s.h, layout, seed++);
      const auto reference = detail::resize_exact_reference(source, s.nw, s.nh);
      ASSERT_TRUE(reference);
      for (const auto isa : {detail::VectorIsa::Sse2, detail::VectorIsa::Avx2, detail::VectorIsa::Best}) {
        const auto fast = detail::resize_exact_vectorised(source, s.nw, s.nh, isa);
        ASSERT_TRUE(fast);
        EXPECT_TRUE(same_bytes(*fast, *reference))
            << "layout " << ::testing::PrintToString(layout) << ", isa " << int(isa) << ", " << s.w << " x " << s.h
            << " -> " << s.nw << " x " << s.nh;
      }
      // A crop read in place gives what the copied crop gives.
      const auto cropped = crop(source, 1, 1, s.w - 2, s.h + 5);
      ASSERT_TRUE(cropped);
      const auto in_place = resize_cropped(source, 1, 1, s.w - 2, s.h + 5, s.nw, s.nh);
      const auto from_copy = detail::resize_exact_reference(*cropped, s.nw, s.nh);
      ASSERT_TRUE(in_place && from_copy);
      EXPECT_TRUE(same_bytes(*in_place, *from_copy))
          << "layout " << ::testing::PrintToString(layout) << ", cropped " << s.w << " x " << s.h;
    }
  }
}

// Strips of source columns, windows summed a chunk of taps at a time and
// second-pass weights made band by band must not change a bit. Tiny limits
// force all of it on small pictures: windows longer than a strip and than a
// chunk (both axes), windows that straddle strip ends, strips no window
// needs, and enlargements where many windows share one strip end.
TEST(ResizeExact, StripsAndChunksGiveTheSameSamples) {
  struct Size {
    std::uint32_t w, h, nw, nh;
  };
  const Size sizes[] = {{300, 7, 3, 2},  {7, 300, 2, 3}, {200, 1, 1, 1},  {1, 200, 1, 1},   {53, 29, 17, 9},
                        {19, 7, 50, 23}, {64, 40, 64, 13}, {130, 11, 7, 3}, {9, 5, 600, 6}, {40, 3, 1, 5}};
  const detail::ResampleLimits limits[] = {
      {.strip_columns = 1, .tap_chunk = 1, .table_bytes = 0, .table_per_result = 0},
      {.strip_columns = 5, .tap_chunk = 3, .table_bytes = 0, .table_per_result = 0},
      {.strip_columns = 7, .tap_chunk = 16, .table_bytes = 1 << 20, .table_per_result = 2},
      {.strip_columns = 33, .tap_chunk = 2, .table_bytes = 0, .table_per_result = 2},
  };
  std::uint32_t seed = 100;
  for (const auto layout : kAllLayouts) {
    for (const auto& s : sizes) {
      const auto source = random_image(s.w, s.h, layout, seed++);
      const auto reference = detail::resize_exact_reference(source, s.nw, s.nh);
      ASSERT_TRUE(reference);
      for (const auto& limit : limits) {
        for (const auto isa : {detail::VectorIsa::Sse2, detail::VectorIsa::Best}) {
          const auto tiled = detail::resize_exact_limited(source, s.nw, s.nh, isa, limit);
          ASSERT_TRUE(tiled);
          EXPECT_TRUE(same_bytes(*tiled, *reference))
              << "layout " << ::testing::PrintToString(layout) << ", isa " << int(isa) << ", strip "
              << limit.strip_columns << ", chunk " << limit.tap_chunk << ", " << s.w << " x " << s.h << " -> "
              << s.nw << " x " << s.nh;
        }
      }
    }
  }
}

// Rows handed over one at a time into a ring give what the whole picture
// gives: shrinking and enlarging, crops anywhere (partly outside the picture
// too), rings whose windows wrap, and tiny limits that split every window
// into strips and chunks on top of the wrap. Rows outside the crop are
// written with garbage, which must never reach the result.
TEST(RowResize, RowsAsTheyComeGiveTheWholePicturesSamples) {
  struct Case {
    std::uint32_t w, h, x, y, cw, ch, nw, nh;
  };
  const Case cases[] = {
      {64, 48, 0, 0, 64, 48, 9, 7},       {64, 48, 0, 0, 64, 48, 130, 100},  {40, 300, 0, 0, 40, 300, 5, 3},
      {37, 29, 5, 3, 20, 21, 11, 40},     {30, 30, 25, 28, 100, 100, 3, 7},  {200, 3, 0, 0, 200, 3, 17, 1},
      {3, 200, 0, 0, 3, 200, 1, 1},       {50, 60, 0, 11, 50, 37, 50, 8},    {16, 16, 0, 0, 16, 16, 16, 5},
      {12, 500, 0, 0, 12, 500, 5, 45},    {30, 400, 3, 100, 20, 250, 9, 20}, {9, 70, 0, 0, 9, 70, 4, 69},
  };
  const detail::ResampleLimits limits[] = {
      {},
      {.strip_columns = 5, .tap_chunk = 3, .table_bytes = 0, .table_per_result = 0},
      {.strip_columns = 1, .tap_chunk = 1, .table_bytes = 0, .table_per_result = 0},
  };
  std::uint32_t seed = 700;
  for (const auto layout : kAllLayouts) {
    for (const auto& c : cases) {
      const auto source = random_image(c.w, c.h, layout, seed++);
      const auto whole = resize_cropped(source, c.x, c.y, c.cw, c.ch, c.nw, c.nh);
      ASSERT_TRUE(whole);
      const std::uint32_t top = std::min(c.y, c.h);
      const std::uint32_t bottom = top + std::min(c.ch, c.h - top);
      for (const auto& limit : limits) {
        for (const auto isa : {detail::VectorIsa::Sse2, detail::VectorIsa::Best}) {
          const auto trace = ::testing::Message()
                             << "layout " << ::testing::PrintToString(layout) << ", isa " << int(isa) << ", strip "
                             << limit.strip_columns << ", " << c.w << " x " << c.h << " crop " << c.x << "," << c.y
                             << " " << c.cw << " x " << c.ch << " -> " << c.nw << " x " << c.nh;
          auto rows = detail::row_resize_limited(c.w, c.h, layout, c.x, c.y, c.cw, c.ch, c.nw, c.nh, isa, limit);
#if defined(__SSE2__)
          ASSERT_TRUE(rows) << trace;
#else
          if (!rows) continue;
#endif
          if (bottom > 1) {
            std::memcpy(rows->row(0), source.row(0), source.row_bytes());
            rows->row_written(0);
            EXPECT_FALSE(rows->finish()) << trace;  // not before the crop's last row
          }
          for (std::uint32_t r = bottom > 1 ? 1 : 0; r < c.h; ++r) {
            std::byte* at = rows->row(r);
            if (r < top || r >= bottom) {
              std::memset(at, 0x7F, source.row_bytes());
            } else {
              std::memcpy(at, source.row(r), source.row_bytes());
            }
            rows->row_written(r);
          }
          const auto streamed = rows->finish();
          ASSERT_TRUE(streamed) << trace;
          EXPECT_TRUE(same_bytes(*streamed, *whole)) << trace;
        }
      }
    }
  }
}

// What needs no filtering is left to the whole picture.
TEST(RowResize, PicturesWithoutFilteringTakeTheWholeRoad) {
  EXPECT_FALSE(RowResize::start(10, 10, SampleLayout::Rgb8, 0, 0, 10, 10, 10, 10));  // same size
  EXPECT_FALSE(RowResize::start(10, 10, SampleLayout::Rgb8, 0, 0, 0, 10, 5, 5));     // empty crop
  EXPECT_FALSE(RowResize::start(10, 10, SampleLayout::Rgb8, 10, 0, 4, 4, 5, 5));     // crop beyond the edge
  EXPECT_FALSE(RowResize::start(10, 10, SampleLayout::Rgb8, 0, 0, 10, 10, 0, 5));    // empty result
}

TEST(ResizeExact, ZeroSidesGivePicturesWithoutSamples) {
  const auto source = random_image(4, 3, SampleLayout::Rgb8, 5);
  for (auto [w, h] : {std::pair{0u, 5u}, {5u, 0u}, {0u, 0u}}) {
    const auto result = resize_exact(source, w, h);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->width, w);
    EXPECT_EQ(result->height, h);
    EXPECT_EQ(result->samples.size(), 0u);
  }
  // A source without rows still fills its target: with zeros, alpha included.
  const auto empty = make_image(4, 0, SampleLayout::Rgba8, std::vector<std::uint8_t>{});
  const auto filled = resize_exact(empty, 3, 2);
  ASSERT_TRUE(filled);
  EXPECT_EQ(samples_of<std::uint8_t>(*filled), std::vector<std::uint8_t>(24, 0));
}

TEST(ResizeExact, BuffersThatCannotBeHadAreRefused) {
  const auto source = random_image(2, 2, SampleLayout::Rgba8, 3);
  EXPECT_FALSE(resize_exact(source, 4294967295u, 4294967295u));
  EXPECT_FALSE(fit_into_box(source, 4294967295u, 4294967295u));
}

TEST(Crop, ClampsTheRectangleIntoThePicture) {
  struct Case {
    std::uint32_t x, y, w, h;
    std::uint32_t out_w, out_h;
    std::vector<std::uint8_t> samples;
  };
  // 4 × 3, sample = 10 × row + column.
  const std::vector<std::uint8_t> grid{0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23};
  const Case cases[] = {
      {1, 1, 2, 2, 2, 2, {11, 12, 21, 22}},
      {2, 0, 9, 1, 2, 1, {2, 3}},
      {0, 2, 4, 7, 4, 1, {20, 21, 22, 23}},
      {9, 1, 2, 2, 0, 2, {}},
      {1, 3, 2, 2, 2, 0, {}},
      {0, 0, 4, 3, 4, 3, grid},
  };
  const auto source = make_image(4, 3, SampleLayout::Grey8, grid);
  for (const auto& c : cases) {
    const auto result = crop(source, c.x, c.y, c.w, c.h);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->width, c.out_w);
    EXPECT_EQ(result->height, c.out_h);
    EXPECT_EQ(samples_of<std::uint8_t>(*result), c.samples)
        << c.x << ", " << c.y << ", " << c.w << " x " << c.h;
  }
}

}  // namespace
}  // namespace glimbra::imaging
