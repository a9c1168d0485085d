/*
 * Tests resize_step, which takes a decoded picture by value, a mode string and optional target
 * width and height, and returns either a DecodedImage or a message text. Each expected picture is
 * built independently with imaging::crop and imaging::resize_exact and compared byte for byte, so
 * both the crop rectangle and the output size are pinned. The refusal cases check the exact
 * message for bad modes, missing cover sizes and sizes too large to allocate.
 */
#include "commands/resize_step.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>

#include "commands/messages.hpp"
#include "imaging/resample.hpp"

namespace glimbra::commands {
namespace {

using imaging::DecodedImage;
using imaging::SampleLayout;

constexpr auto kAbsent = std::nullopt;

// Every pixel different from its neighbours, so that a crop one pixel off or
// a wrong output size shows in the samples.
DecodedImage pattern(std::uint32_t width, std::uint32_t height, SampleLayout layout = SampleLayout::Grey8) {
  // Rows at or beyond 256 are copied from 256 rows earlier. This gives the same bytes the formula
  // would, because y*(13-c) changes by a multiple of 256 and the byte cast drops it.
  auto image = DecodedImage::allocate(width, height, layout);
  EXPECT_TRUE(image);
  const unsigned channels = imaging::channel_count(layout);
  for (std::uint32_t y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint8_t*>(image->row(y));
    if (y >= 256) {  // the pattern repeats every 256 rows
      std::memcpy(row, image->row(y - 256), image->row_bytes());
      continue;
    }
    for (std::uint32_t x = 0; x < width; ++x) {
      for (unsigned c = 0; c < channels; ++c)
        row[x * channels + c] = std::uint8_t(x * (7 + c) + y * (13 - c));
    }
  }
  return std::move(*image);
}

// The memcmp is reached only for a non-empty buffer, so it is never handed the data pointer of an
// empty one.
bool same_bytes(const DecodedImage& a, const DecodedImage& b) {
  return a.width == b.width && a.height == b.height && a.layout == b.layout &&
         a.samples.size() == b.samples.size() &&
         (a.samples.size() == 0 || std::memcmp(a.samples.data(), b.samples.data(), a.samples.size()) == 0);
}

struct Crop {
  std::uint32_t x, y, width, height;
};

// w and h give the source size, out_w and out_h the expected result, and crop is the rectangle the
// expected result is resized from.
struct SizeCase {
  std::uint32_t w, h;
  std::string_view mode;
  std::optional<std::uint32_t> width, height;
  std::optional<Crop> crop;  // "cover" only
  std::uint32_t out_w, out_h;
};

// Output sizes and crops for the page's default box and for the edges: a
// picture that one side truncates to nothing, zero targets, tiny sources.
const SizeCase kSizeCases[] = {
    {4000, 3000, "proportional", 568, 792, {}, 568, 426},
    {4000, 3000, "proportional", 568, kAbsent, {}, 568, 426},
    {4000, 3000, "proportional", kAbsent, 792, {}, 1056, 792},
    {4000, 3000, "proportional", kAbsent, kAbsent, {}, 4000, 3000},
    {4000, 3000, "cover", 568, 792, Crop{924, 0, 2151, 3000}, 568, 792},
    {3000, 4000, "proportional", 568, 792, {}, 568, 757},
    {3000, 4000, "cover", 568, 792, Crop{65, 0, 2868, 4000}, 568, 792},
    {4000, 792, "proportional", 568, 792, {}, 566, 112},
    {600, 792, "proportional", 568, 792, {}, 567, 749},
    {4000, 792, "cover", 568, 792, Crop{1716, 0, 568, 792}, 568, 792},
    {100, 100, "proportional", 568, 792, {}, 568, 568},
    {100, 100, "cover", 568, 792, Crop{14, 0, 71, 100}, 568, 792},
    {568, 426, "proportional", 568, 792, {}, 568, 426},
    {1136, 1584, "proportional", 568, 792, {}, 568, 792},
    {568, 792, "cover", 568, 792, Crop{0, 0, 568, 792}, 568, 792},
    {1136, 1584, "cover", 568, 792, Crop{0, 0, 1136, 1584}, 568, 792},
    {2, 112, "cover", 1, 56, Crop{0, 0, 2, 111}, 1, 56},
    {1000, 3, "proportional", 500, 1000, {}, 333, 1},
    {1000, 1, "proportional", 100, 1, {}, 1, 1},
    {4000, 3000, "proportional", 0, 792, {}, 1, 1},
    {4000, 3000, "cover", 0, 792, Crop{2000, 0, 0, 3000}, 0, 792},
    {4000, 3000, "cover", 568, 0, Crop{0, 1500, 4000, 0}, 568, 0},
    {4000, 3000, "cover", 0, 0, Crop{0, 0, 4000, 0}, 0, 0},
    {100, 100, "cover", 1000, 1, Crop{0, 49, 100, 0}, 1000, 1},
};

// Each result must be exactly what the crop (for "cover") resized to the
// expected size gives: that pins the crop rectangle and the output size.
// Results of equal size come out as copies, never as the source's buffer.
TEST(ResizeStep, OutputSizesAndCrops) {
  for (const auto& c : kSizeCases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " " << c.mode << " "
                                    << (c.width ? std::to_string(*c.width) : "absent") << " x "
                                    << (c.height ? std::to_string(*c.height) : "absent"));
    // The source's buffer address is noted before the source is moved away, so the result can
    // later be checked not to reuse it.
    auto source = pattern(c.w, c.h);
    const auto* source_bytes = source.samples.data();
    // The expected picture must be built here, before source is moved into resize_step below.
    const auto cropped =
        c.crop ? imaging::crop(source, c.crop->x, c.crop->y, c.crop->width, c.crop->height) : std::nullopt;
    const auto expected = imaging::resize_exact(cropped ? *cropped : source, c.out_w, c.out_h);
    ASSERT_TRUE(expected);

    auto outcome = resize_step(std::move(source), c.mode, c.width, c.height);
    // When the outcome is not a picture, it holds the refusal text, which is printed to explain
    // the failure.
    ASSERT_TRUE(std::holds_alternative<DecodedImage>(outcome)) << std::get<std::string_view>(outcome);
    const auto& result = std::get<DecodedImage>(outcome);
    EXPECT_EQ(result.width, c.out_w);
    EXPECT_EQ(result.height, c.out_h);
    EXPECT_EQ(result.layout, SampleLayout::Grey8);
    EXPECT_TRUE(same_bytes(result, *expected));
    // An empty result has no buffer worth comparing against the source's address.
    if (result.samples.size() != 0) {
      EXPECT_NE(result.samples.data(), source_bytes);
    }
  }
}

// Per the table, 100x100 covered to 1000x1 crops to zero rows. The result is still 1000*1 pixels
// of 4 bytes, 4000 bytes, all zero.
TEST(ResizeStep, EmptyCoverCropGivesBlackSamples) {
  auto outcome = resize_step(pattern(100, 100, SampleLayout::Rgba8), "cover", 1000, 1);
  const auto& result = std::get<DecodedImage>(outcome);
  ASSERT_EQ(result.samples.size(), 4000u);
  for (std::size_t i = 0; i < result.samples.size(); ++i) ASSERT_EQ(result.samples.data()[i], std::byte{0});
}

// The cover crop of this 2x112 source is 111 rows tall. Changing only row 111 must therefore leave
// the output identical.
TEST(ResizeStep, CoverLeavesTheLastRowOfATallNarrowPictureOut) {
  auto source = pattern(2, 112, SampleLayout::Grey8);
  auto changed = source.clone();
  std::memset(changed->row(111), 255, changed->row_bytes());
  auto a = resize_step(std::move(source), "cover", 1, 56);
  auto b = resize_step(std::move(*changed), "cover", 1, 56);
  EXPECT_TRUE(same_bytes(std::get<DecodedImage>(a), std::get<DecodedImage>(b)));
}

// In "none" mode the targets are ignored, and the very buffer that was passed in comes back.
TEST(ResizeStep, NoneHandsOnTheDecodedPictureItself) {
  auto source = pattern(40, 30);
  const auto* bytes = source.samples.data();
  auto outcome = resize_step(std::move(source), "none", 568, 792);
  const auto& result = std::get<DecodedImage>(outcome);
  EXPECT_EQ(result.samples.data(), bytes);
  EXPECT_EQ(result.width, 40u);
  EXPECT_EQ(result.height, 30u);
}

// Resizing 30x20 by cover to 8x8 gives 64 pixels, each as wide as its layout's pixel size.
TEST(ResizeStep, KeepsTheLayoutOfSixteenBitAndFloatPictures) {
  for (const auto layout : {SampleLayout::Rgba16, SampleLayout::GreyAlpha16, SampleLayout::RgbaF32}) {
    auto source = DecodedImage::allocate(30, 20, layout);
    ASSERT_TRUE(source);
    std::memset(source->samples.data(), 0x3c, source->samples.size());
    auto outcome = resize_step(std::move(*source), "cover", 8, 8);
    const auto& result = std::get<DecodedImage>(outcome);
    EXPECT_EQ(result.layout, layout);
    EXPECT_EQ(result.samples.size(), 64u * imaging::bytes_per_pixel(layout));
  }
}

// Modes match only exactly: no case folding and no trimming. Cover needs both targets. Sizes whose
// byte counts would overflow are answered with the out-of-memory text.
TEST(ResizeStep, Refusals) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    std::string_view mode;
    std::optional<std::uint32_t> width, height;
    std::string_view text;
  };
  const Case cases[] = {
      {"None", 568, 792, messages::kInvalidResizeMode},
      {"COVER", 568, 792, messages::kInvalidResizeMode},
      {"proportional ", kAbsent, kAbsent, messages::kInvalidResizeMode},
      {"", 568, 792, messages::kInvalidResizeMode},
      {"cover", kAbsent, 792, messages::kCoverNeedsSize},
      {"cover", 568, kAbsent, messages::kCoverNeedsSize},
      {"cover", kAbsent, kAbsent, messages::kCoverNeedsSize},
      // Sizes whose buffers overflow a size product.
      {"proportional", kMax, kAbsent, messages::kResizeOutOfMemory},
      {"proportional", kMax, kMax, messages::kResizeOutOfMemory},
      {"cover", kMax, kMax, messages::kResizeOutOfMemory},
  };
  for (const auto& c : cases) {
    auto outcome = resize_step(pattern(3, 3), c.mode, c.width, c.height);
    ASSERT_TRUE(std::holds_alternative<std::string_view>(outcome)) << '"' << c.mode << '"';
    EXPECT_EQ(std::get<std::string_view>(outcome), c.text) << '"' << c.mode << '"';
  }
}

}  // namespace
}  // namespace glimbra::commands
