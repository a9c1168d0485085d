/*
 * Tests the ICO decoder on icons assembled byte by byte. icon_dib writes a 40-byte info header
 * with the height doubled, a palette, the colour rows and the AND mask; ico_file adds the 6-byte
 * file header and one 16-byte directory entry per image with offsets counted in order. The tests
 * cover alpha from the mask or from 32-bit pixels, which entry is chosen, PNG entries, refusal of
 * malformed, truncated and oversized files, the exact budget, and agreement with ImageMagick's
 * reading of an icon it wrote.
 */
#include <gtest/gtest.h>

#include "support/decoding.hpp"
#include "support/fixtures.hpp"
#include "support/reference_tools.hpp"

namespace glimbra::imaging {
namespace {

using testing::ByteBuilder;

// A DIB as an icon stores it: INFO header with the height doubled, palette,
// XOR rows bottom-up, then the AND mask rows (1 = transparent).
std::vector<std::uint8_t> icon_dib(std::int32_t width, std::int32_t height, unsigned bits,
                                   const std::vector<std::uint32_t>& palette, const std::vector<std::uint8_t>& xor_rows,
                                   const std::vector<std::uint8_t>& and_rows, std::uint32_t compression = 0) {
  ByteBuilder b;
  // Header size 40, width, doubled height, one plane, bit count, compression, then image size and
  // both resolutions as 0.
  b.le32(40).le32(width).le32(height * 2).le16(1).le16(bits).le32(compression).le32(0).le32(0).le32(0);
  // The colours-used field is the palette length and the important-colours field is 0.
  b.le32(static_cast<std::uint32_t>(palette.size())).le32(0);
  // Palette entries are written blue, green, red, 0: 0xFF8000 becomes 0, 128, 255, 0.
  for (auto c : palette) b.u8(c & 0xFF).u8((c >> 8) & 0xFF).u8(c >> 16).u8(0);
  return b.append(xor_rows).append(and_rows).data;
}

// width_byte, height_byte and bits go into the one-byte size fields and the bit-count field of the
// directory entry, whatever the DIB itself says.
struct IconEntry {
  unsigned width_byte, height_byte, bits;
  std::vector<std::uint8_t> image;
};

std::vector<std::uint8_t> ico_file(const std::vector<IconEntry>& entries, unsigned type = 1) {
  ByteBuilder b;
  b.le16(0).le16(type).le16(static_cast<unsigned>(entries.size()));
  // The first image starts after the 6-byte header and 16 bytes per entry: 22 for one entry, 38
  // for two.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
  for (const auto& e : entries) {
    // Colour count and reserved byte are 0 and planes is 1.
    b.u8(e.width_byte).u8(e.height_byte).u8(0).u8(0).le16(1).le16(e.bits);
    b.le32(static_cast<std::uint32_t>(e.image.size())).le32(offset);
    offset += static_cast<std::uint32_t>(e.image.size());
  }
  for (const auto& e : entries) b.append(e.image);
  return b.data;
}

// 2 × 2 masks, bottom row first, each row padded to four bytes.
const std::vector<std::uint8_t> kMaskTopLeftClear = {0, 0, 0, 0, 0x80, 0, 0, 0};
// All bits clear: every pixel opaque.
const std::vector<std::uint8_t> kMaskOpaque(8, 0);

// 2 × 2 24-bit pixels, bottom row first: blue, green / red, white.
const std::vector<std::uint8_t> kBgr24 = {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0};

TEST(DecodeIco, DibEntriesTakeTheirAlphaFromTheAndMask) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> dib;
    std::vector<std::uint8_t> samples;
  };
  const std::vector<std::uint8_t> bgra = {255, 0, 0, 10, 0, 255, 0, 20, 0, 0, 255, 30, 255, 255, 255, 40};
  // For the 24-bit case the second stored row is the top one: red then white; the mask's 0x80 in
  // that row clears the first pixel, giving red with alpha 0, then opaque white, blue and green.
  const std::vector<Case> cases = {
      {"24-bit", icon_dib(2, 2, 24, {}, kBgr24, kMaskTopLeftClear),
       {255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 255, 255, 0, 255, 0, 255}},
      // 1-bit rows: top row indices 1, 0; bottom row 0, 1.
      {"1-bit", icon_dib(2, 2, 1, {0x000000, 0xFF8000}, {0x40, 0, 0, 0, 0x80, 0, 0, 0}, kMaskTopLeftClear),
       {255, 128, 0, 0, 0, 0, 0, 255, 0, 0, 0, 255, 255, 128, 0, 255}},
      // 32-bit with alpha: the mask is not read.
      {"32-bit alpha", icon_dib(2, 2, 32, {}, bgra, kMaskTopLeftClear),
       {255, 0, 0, 30, 255, 255, 255, 40, 0, 0, 255, 10, 0, 255, 0, 20}},
      // 32-bit whose alpha is all zero: written by tools that rely on the mask.
      {"32-bit without alpha",
       icon_dib(2, 2, 32, {}, {255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 255, 255, 255, 0}, kMaskTopLeftClear),
       {255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 255, 255, 0, 255, 0, 255}},
  };
  for (const auto& c : cases) {
    // The directory's bit count is 0 here, so the DIB header alone gives the depth.
    const auto image = testing::decode_bytes(ico_file({{2, 2, 0, c.dib}}), SourceFormat::Ico);
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(image->width, 2u) << c.name;
    EXPECT_EQ(image->height, 2u) << c.name;
    EXPECT_EQ(image->layout, SampleLayout::Rgba8) << c.name;
    EXPECT_EQ(testing::samples_of(*image), c.samples) << c.name;
  }
}

TEST(DecodeIco, TheLargestThenDeepestEntryIsChosen) {
  // Directory sizes say nothing (0 stands for 256); the headers decide.
  const auto small = icon_dib(1, 1, 24, {}, {0, 0, 255, 0}, {0, 0, 0, 0});
  // All index bits set, so every pixel is palette entry 1, green; it matches deep in size but not
  // in depth.
  const auto shallow = icon_dib(2, 2, 1, {0x000000, 0x00FF00}, std::vector<std::uint8_t>(8, 0xFF), kMaskOpaque);
  const auto deep = icon_dib(2, 2, 24, {}, kBgr24, kMaskOpaque);
  // Deep wins over the shallow entries that come both before and after it, so file order does not
  // decide.
  const auto file = ico_file({{0, 0, 0, small}, {0, 0, 0, shallow}, {0, 0, 0, deep}, {0, 0, 0, shallow}});
  const auto image = testing::decode_bytes(file, SourceFormat::Ico);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(testing::samples_of(*image),
            (std::vector<std::uint8_t>{255, 0, 0, 255, 255, 255, 255, 255, 0, 0, 255, 255, 0, 255, 0, 255}));

  // An entry whose bytes lie past the end of the file is passed over.
  auto broken = ico_file({{2, 2, 0, deep}, {2, 2, 0, small}});
  // The directory begins at byte 6 and an entry's offset at byte 12 of it; the first offset, 38,
  // becomes 255, past the 150-byte file (38 + 64 + 48).
  broken[6 + 12] = 0xFF;  // first entry's offset
  const auto fallback = testing::decode_bytes(broken, SourceFormat::Ico);
  ASSERT_TRUE(fallback);
  // Only the 1 × 1 entry is left to decode.
  EXPECT_EQ(fallback->width, 1u);
}

TEST(DecodeIco, PngEntriesDecodeAsPng) {
  testing::PngFixture png;
  png.width = 3;
  png.height = 3;
  png.colour_type = 6;
  for (int i = 0; i < 9; ++i) png.rows.insert(png.rows.end(), {std::uint8_t(i * 20), 7, 9, std::uint8_t(200 + i)});
  const auto png_bytes = testing::png_by_libpng(png);
  MemoryBudget probe;
  // If a file made by libpng does not decode on its own, PNG support is taken to be absent and the
  // test is skipped.
  if (!decode_png_bytes(png_bytes.data(), png_bytes.size(), probe)) GTEST_SKIP() << "PNG decoding is not built";

  const auto dib = icon_dib(2, 2, 24, {}, kBgr24, kMaskOpaque);
  // The PNG entry is 3 × 3 against the DIB's 2 × 2, so it is chosen and decoded as PNG.
  const auto image = testing::decode_bytes(ico_file({{2, 2, 24, dib}, {3, 3, 32, png_bytes}}), SourceFormat::Ico);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 3u);
  EXPECT_EQ(image->height, 3u);
  EXPECT_EQ(image->layout, SampleLayout::Rgba8);
  // Colour type 6 holds RGBA at 8 bits, so the rows given to libpng are the expected samples.
  EXPECT_EQ(testing::samples_of(*image), png.rows);
}

TEST(DecodeIco, MalformedTruncatedAndOversizedFilesAreRefused) {
  const auto good = ico_file({{2, 2, 24, icon_dib(2, 2, 24, {}, kBgr24, kMaskTopLeftClear)}});
  // Every prefix of the one-entry icon, down to empty, must be refused.
  testing::expect_truncations_refused(good, SourceFormat::Ico);

  auto bad_reserved = good;
  bad_reserved[0] = 1;
  auto no_entries = good;
  // Byte 4 is the low byte of the entry count, here changed from 1 to 0.
  no_entries[4] = 0;
  const struct {
    const char* name;
    std::vector<std::uint8_t> file;
  } cases[] = {
      {"reserved field set", bad_reserved},
      {"no entries", no_entries},
      {"type 3", ico_file({{2, 2, 24, icon_dib(2, 2, 24, {}, kBgr24, kMaskTopLeftClear)}}, 3)},
      {"RLE in an icon", ico_file({{2, 2, 8, icon_dib(2, 2, 8, {0}, {0, 1, 0, 1}, kMaskOpaque, 1)}})},
      {"neither PNG nor DIB", ico_file({{2, 2, 24, std::vector<std::uint8_t>(60, 0x33)}})},
  };
  for (const auto& c : cases) EXPECT_FALSE(testing::decode_bytes(c.file, SourceFormat::Ico)) << c.name;

  // 65536 × 65536 Rgba8 is 16 GiB: refused from the header.
  EXPECT_EQ(testing::decode_with_small_address_space(ico_file({{0, 0, 32, icon_dib(65536, 65536, 32, {}, {}, {})}}),
                                                     SourceFormat::Ico),
            testing::LimitedDecode::Refused);
  // 2 × 2 Rgba8 is 16 bytes, plus one 8-byte row buffer.
  EXPECT_TRUE(testing::decode_bytes(good, SourceFormat::Ico, 16 + 8));
  EXPECT_FALSE(testing::decode_bytes(good, SourceFormat::Ico, 15));
}

TEST(DecodeIco, MatchesImageMagick) {
  if (!testing::have_imagemagick()) GTEST_SKIP() << "ImageMagick is not installed";
  testing::TempDir dir;
  // The 23 × 17 test card is written as PAM for convert to turn into an icon.
  testing::write_pam(dir.file("card.pam"), testing::test_card_rgba(), 23, 17);
  const std::string ico = dir.file("card.ico");
  // The icon is used only if convert succeeds and the file begins with the ICO signature.
  ASSERT_TRUE(testing::tool_wrote("convert " + dir.file("card.pam") + " " + ico, ico, SourceFormat::Ico));
  const auto image = testing::decode_file(ico, SourceFormat::Ico);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 23u);
  EXPECT_EQ(image->height, 17u);
  EXPECT_EQ(image->layout, SampleLayout::Rgba8);
  EXPECT_EQ(testing::samples_of(*image), testing::imagemagick_samples(ico, "rgba", dir));
}

}  // namespace
}  // namespace glimbra::imaging
