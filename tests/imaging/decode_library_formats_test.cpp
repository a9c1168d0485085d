// PNG, JPEG, GIF and WebP decoding, checked against files that the formats'
// reference libraries wrote.
#include <gtest/gtest.h>

#include "imaging/byte_order.hpp"
#include "imaging/decoders.hpp"
#include "imaging/png_writer.hpp"
#include "support/decoding.hpp"
#include "support/fixtures.hpp"

namespace glimbra::imaging {
namespace {

using testing::Bytes;
using testing::decode_bytes;
using testing::samples_of;

TEST(DecodePng, LayoutsFollowTheFile) {
  struct Case {
    const char* why;
    testing::PngFixture fixture;
    SampleLayout layout;
    std::vector<unsigned> samples;
  };
  const Case cases[] = {
      {"grey 8", {2, 1, 0, 8, {0, 200}}, SampleLayout::Grey8, {0, 200}},
      {"grey 1-bit scaled", {3, 1, 0, 1, {0b10100000}}, SampleLayout::Grey8, {255, 0, 255}},
      {"grey 4-bit scaled", {2, 1, 0, 4, {0xF1}}, SampleLayout::Grey8, {255, 17}},
      {"grey alpha 8", {1, 1, 4, 8, {9, 99}}, SampleLayout::GreyAlpha8, {9, 99}},
      {"rgb 8", {1, 1, 2, 8, {1, 2, 3}}, SampleLayout::Rgb8, {1, 2, 3}},
      {"rgba 8", {1, 1, 6, 8, {1, 2, 3, 4}}, SampleLayout::Rgba8, {1, 2, 3, 4}},
      {"grey 16", {1, 1, 0, 16, {0x12, 0x34}}, SampleLayout::Grey16, {0x1234}},
      {"grey alpha 16", {1, 1, 4, 16, {0, 1, 0xFF, 0xFE}}, SampleLayout::GreyAlpha16, {1, 0xFFFE}},
      {"rgb 16", {1, 1, 2, 16, {0, 1, 0, 2, 0, 3}}, SampleLayout::Rgb16, {1, 2, 3}},
      {"rgba 16", {1, 1, 6, 16, {0, 1, 0, 2, 0, 3, 0, 4}}, SampleLayout::Rgba16, {1, 2, 3, 4}},
      {"palette", {2, 1, 3, 8, {1, 0}, {10, 20, 30, 40, 50, 60}}, SampleLayout::Rgb8, {40, 50, 60, 10, 20, 30}},
      {"palette with tRNS", {2, 1, 3, 8, {1, 0}, {10, 20, 30, 40, 50, 60}, {128}}, SampleLayout::Rgba8,
       {40, 50, 60, 255, 10, 20, 30, 128}},
      {"palette 2-bit", {3, 1, 3, 2, {0b00011000}, {1, 1, 1, 2, 2, 2, 3, 3, 3}}, SampleLayout::Rgb8,
       {1, 1, 1, 2, 2, 2, 3, 3, 3}},
      {"rgb with tRNS colour", {2, 1, 2, 8, {5, 6, 7, 1, 2, 3}, {}, {0, 5, 0, 6, 0, 7}}, SampleLayout::Rgba8,
       {5, 6, 7, 0, 1, 2, 3, 255}},
      {"interlaced", {3, 3, 0, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, {}, true}, SampleLayout::Grey8,
       {1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const auto& c : cases) {
    const auto image = decode_bytes(testing::png_by_libpng(c.fixture), SourceFormat::Png);
    ASSERT_TRUE(image) << c.why;
    EXPECT_EQ(image->width, c.fixture.width) << c.why;
    EXPECT_EQ(image->height, c.fixture.height) << c.why;
    EXPECT_EQ(image->layout, c.layout) << c.why;
    EXPECT_EQ(samples_of<unsigned>(*image), c.samples) << c.why;
  }
}

TEST(DecodePng, TheBudgetIsChargedFromTheHeader) {
  // 16384 × 16384 RGBA is 1 GiB of samples: refused before any pixel data.
  EXPECT_FALSE(decode_bytes(testing::png_header_declaring(16384, 16384, 6), SourceFormat::Png));
  EXPECT_FALSE(decode_bytes(testing::png_header_declaring(100000, 100000, 2), SourceFormat::Png));
  MemoryBudget exact;
  EXPECT_TRUE(exact.charge_samples(16384, 8192, SampleLayout::Rgba8));  // exactly 512 MiB
  EXPECT_EQ(exact.remaining(), 0u);
  MemoryBudget over;
  EXPECT_FALSE(over.charge_samples(16384, 16384, SampleLayout::Rgba8));
  EXPECT_FALSE(over.charge_samples(0xFFFFFFFF, 0xFFFFFFFF, SampleLayout::RgbaF32));
}

TEST(DecodeLibraryFormats, RejectsGarbageAndTruncatedFiles) {
  const Bytes png = testing::png_by_libpng({8, 8, 2, 8, Bytes(8 * 8 * 3, 77)});
  Bytes photo(64 * 48 * 3);
  for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<std::uint8_t>(i * 7);
  const Bytes jpeg = testing::jpeg_by_libjpeg(64, 48, 3, photo);
  testing::GifFixture gif_fixture{4, 4, 0, 0, 4, 4, Bytes(16, 1), {0, 0, 0, 255, 255, 255}};
  const Bytes gif = testing::gif_by_giflib(gif_fixture);
  const Bytes webp = testing::webp_lossless_by_libwebp(4, 4, Bytes(64, 90), false);
  struct Case {
    const char* name;
    SourceFormat format;
    const Bytes* file;
  };
  const Case cases[] = {{"PNG", SourceFormat::Png, &png}, {"JPEG", SourceFormat::Jpeg, &jpeg},
                        {"GIF", SourceFormat::Gif, &gif}, {"WebP", SourceFormat::WebP, &webp}};
  for (const auto& c : cases) {
    EXPECT_TRUE(decode_bytes(*c.file, c.format)) << c.name;
    EXPECT_FALSE(decode_bytes({}, c.format)) << c.name << " empty";
    EXPECT_FALSE(decode_bytes(Bytes(300, 0xAB), c.format)) << c.name << " of garbage";
    for (const double keep : {0.1, 0.5, 0.8}) {
      const Bytes cut(c.file->begin(), c.file->begin() + static_cast<std::ptrdiff_t>(c.file->size() * keep));
      EXPECT_FALSE(decode_bytes(cut, c.format)) << c.name << " cut to " << keep;
    }
  }
  // The content never chooses the decoder: a PNG read as JPEG fails.
  EXPECT_FALSE(decode_bytes(png, SourceFormat::Jpeg));
  EXPECT_FALSE(decode_bytes(png, SourceFormat::Avif));
}

// Files that once made a decoder ask for far more than the budget, each
// decoded in a child whose address space may grow by 64 MiB only.
TEST(DecodeLibraryFormats, HostileFilesStayWithinTheBudget) {
  imaging::VectorSink tall;
  ASSERT_TRUE(encode_png(testing::make_image(1, 10'000'000, SampleLayout::Grey8), tall));
  struct Case {
    const char* why;
    SourceFormat format;
    Bytes file;
    testing::LimitedDecode expected;
  };
  const Case cases[] = {
      // Its samples are exactly the budget, which leaves libpng nothing; it
      // used to be allocated, with a 4 GiB table of row pointers after it.
      {"PNG of 1 × 536,870,912 grey pixels", SourceFormat::Png, testing::png_header_declaring(1, 536'870'912, 0),
       testing::LimitedDecode::Refused},
      // Rows go straight into the picture: no 80 MB table of row pointers.
      {"PNG of 1 × 10,000,000 grey pixels", SourceFormat::Png, tall.bytes(), testing::LimitedDecode::Decoded},
      // The frame is read line by line onto its 1 × 1 screen; its 512 MiB of
      // indices used to be allocated whole.
      {"GIF with a 16384 × 32767 frame", SourceFormat::Gif, testing::gif_frame_beyond_screen(16384, 32767),
       testing::LimitedDecode::Refused},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::decode_with_small_address_space(c.file, c.format), c.expected) << c.why;
  }
}

// libpng, libjpeg and libwebp work with memory of their own, charged to what
// the picture leaves of the budget: with only the picture's bytes to spare a
// file is refused, with a little more it decodes.
TEST(DecodeLibraryFormats, TheLibrariesWorkingMemoryIsCharged) {
  Bytes photo(64 * 48 * 3);
  for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<std::uint8_t>(i * 7);
  const Bytes webp = testing::webp_lossless_by_libwebp(64, 48, Bytes(64 * 48 * 4, 90), false);
  struct Case {
    const char* why;
    SourceFormat format;
    Bytes file;
    std::uint64_t picture;  // samples, and the file itself where it is held in memory
  };
  const Case cases[] = {
      {"PNG", SourceFormat::Png, testing::png_by_libpng({64, 48, 2, 8, photo}), 64 * 48 * 3},
      {"JPEG", SourceFormat::Jpeg, testing::jpeg_by_libjpeg(64, 48, 3, photo), 64 * 48 * 3},
      {"lossless WebP", SourceFormat::WebP, webp, 64 * 48 * 3 + webp.size()},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(decode_bytes(c.file, c.format, c.picture)) << c.why;
    EXPECT_TRUE(decode_bytes(c.file, c.format, c.picture + (1u << 20))) << c.why;
  }
}

// A progressive file keeps every block of the picture until its last scan;
// those arrays are the decoder's own, and the samples must be the library's
// to the byte. Heights of an odd number of block rows put the blocks where a
// table of row pointers in front of them would misalign them.
TEST(DecodeJpeg, ProgressiveFilesGiveTheLibrarysOwnSamples) {
  struct Case {
    std::uint32_t width, height;
    int components;
  };
  const Case cases[] = {{64, 48, 3}, {61, 24, 3}, {130, 33, 3}, {17, 40, 1}, {300, 9, 3}, {8, 8, 4}};
  for (const auto& c : cases) {
    Bytes samples(std::size_t{c.width} * c.height * c.components);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 13 + i / 97);
    for (const bool progressive : {false, true}) {
      const Bytes file = testing::jpeg_by_libjpeg(c.width, c.height, c.components, samples, 90, progressive);
      const auto image = decode_bytes(file, SourceFormat::Jpeg);
      ASSERT_TRUE(image) << c.width << " x " << c.height << (progressive ? " progressive" : "");
      if (c.components == 4) continue;  // CMYK is converted by us
      EXPECT_EQ(samples_of<std::uint8_t>(*image), testing::samples_by_libjpeg(file))
          << c.width << " x " << c.height << (progressive ? " progressive" : "");
    }
  }
  // Cut short, a progressive file fails rather than showing its first scans.
  Bytes cut = testing::jpeg_by_libjpeg(64, 48, 3, Bytes(64 * 48 * 3, 77), 90, true);
  cut.resize(cut.size() * 2 / 3);
  EXPECT_FALSE(decode_bytes(cut, SourceFormat::Jpeg));
}

TEST(DecodeJpeg, GreyColourAndCmyk) {
  {
    const auto image = decode_bytes(testing::jpeg_by_libjpeg(16, 8, 1, Bytes(128, 100), 100), SourceFormat::Jpeg);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->layout, SampleLayout::Grey8);
    for (auto v : samples_of<std::uint8_t>(*image)) EXPECT_NEAR(v, 100, 1);
  }
  {
    Bytes rgb;
    for (int i = 0; i < 16 * 8; ++i) rgb.insert(rgb.end(), {200, 40, 90});
    const auto image = decode_bytes(testing::jpeg_by_libjpeg(16, 8, 3, rgb, 100), SourceFormat::Jpeg);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->layout, SampleLayout::Rgb8);
    EXPECT_EQ(image->width, 16u);
    EXPECT_EQ(image->height, 8u);
    const auto s = samples_of<std::uint8_t>(*image);
    EXPECT_NEAR(s[0], 200, 3);
    EXPECT_NEAR(s[1], 40, 3);
    EXPECT_NEAR(s[2], 90, 3);
  }
  {
    // libjpeg stores what it is given; Adobe's inverted convention means
    // 255 is no ink. C = 255 (none), M = 0 (full), Y = 255, K = 255 → magenta.
    Bytes cmyk;
    for (int i = 0; i < 8 * 8; ++i) cmyk.insert(cmyk.end(), {255, 0, 255, 255});
    const auto image = decode_bytes(testing::jpeg_by_libjpeg(8, 8, 4, cmyk, 100), SourceFormat::Jpeg);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->layout, SampleLayout::Rgb8);
    const auto s = samples_of<std::uint8_t>(*image);
    EXPECT_NEAR(s[0], 255, 3);
    EXPECT_NEAR(s[1], 0, 3);
    EXPECT_NEAR(s[2], 255, 3);
  }
}

TEST(DecodeGif, FirstFrameOnItsScreenWithTransparency) {
  // A 3 × 2 frame at (1, 1) on a 5 × 4 screen; index 2 is transparent.
  testing::GifFixture f;
  f.screen_width = 5;
  f.screen_height = 4;
  f.left = 1;
  f.top = 1;
  f.width = 3;
  f.height = 2;
  f.indices = {0, 1, 2, 1, 0, 1};
  f.palette = {255, 0, 0, 0, 0, 255, 9, 9, 9};
  f.transparent = 2;
  for (const bool interlaced : {false, true}) {
    f.interlaced = interlaced;
    const auto image = decode_bytes(testing::gif_by_giflib(f), SourceFormat::Gif);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->layout, SampleLayout::Rgba8);
    EXPECT_EQ(image->width, 5u);
    EXPECT_EQ(image->height, 4u);
    const auto s = samples_of<std::uint8_t>(*image);
    const auto pixel = [&](int x, int y) { return Bytes(s.begin() + (y * 5 + x) * 4, s.begin() + (y * 5 + x) * 4 + 4); };
    EXPECT_EQ(pixel(0, 0), (Bytes{0, 0, 0, 0}));  // outside the frame
    EXPECT_EQ(pixel(1, 1), (Bytes{255, 0, 0, 255}));
    EXPECT_EQ(pixel(2, 1), (Bytes{0, 0, 255, 255}));
    EXPECT_EQ(pixel(3, 1), (Bytes{0, 0, 0, 0}));  // transparent index
    EXPECT_EQ(pixel(3, 2), (Bytes{0, 0, 255, 255}));
    EXPECT_EQ(pixel(4, 3), (Bytes{0, 0, 0, 0}));
  }
}

TEST(DecodeWebP, AlphaDecidesTheLayoutAndAnimationsGiveTheFirstFrame) {
  Bytes rgba;
  for (int i = 0; i < 6; ++i) rgba.insert(rgba.end(), {static_cast<std::uint8_t>(i * 40), 7, 200, 255});
  {
    const auto image = decode_bytes(testing::webp_lossless_by_libwebp(3, 2, rgba, false), SourceFormat::WebP);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->layout, SampleLayout::Rgb8);
    const auto s = samples_of<std::uint8_t>(*image);
    EXPECT_EQ(Bytes(s.begin(), s.begin() + 6), (Bytes{0, 7, 200, 40, 7, 200}));
  }
  rgba[3] = 10;
  {
    const auto image = decode_bytes(testing::webp_lossless_by_libwebp(3, 2, rgba, true), SourceFormat::WebP);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->layout, SampleLayout::Rgba8);
    EXPECT_EQ(samples_of<std::uint8_t>(*image), rgba);
  }
  {
    const auto image = decode_bytes(testing::webp_animation_by_libwebp(3, 2, rgba), SourceFormat::WebP);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 3u);
    EXPECT_EQ(image->layout, SampleLayout::Rgba8);
    EXPECT_EQ(samples_of<std::uint8_t>(*image), rgba);
  }
}

}  // namespace
}  // namespace glimbra::imaging
