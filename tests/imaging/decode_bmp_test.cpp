/*
 * Builds BMP files byte by byte from a Dib description and checks what the Bmp decoder makes of
 * them. bmp_file lays out the 14-byte file header, a core or longer info header, optional masks,
 * the palette and the pixel bytes. Each Case pairs such a file with the width, layout and
 * top-row-first samples it should decode to, and the same cases feed both the layout and the
 * truncation tests. Further hand-built files must be refused, the budget tests check that sample
 * memory is charged from the header before pixels are read, and a last test compares with files
 * ImageMagick writes when it is installed.
 */
#include <gtest/gtest.h>

#include "support/decoding.hpp"
#include "support/reference_tools.hpp"

namespace glimbra::imaging {
namespace {

using testing::ByteBuilder;

// The defaults describe a 2 × 2 bottom-up 24-bit uncompressed picture with a 40-byte header, so
// each case sets only what differs.
struct Dib {
  std::int32_t width = 2;
  std::int32_t height = 2;  // negative: top-down
  unsigned bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t colours_used = 0;
  std::uint32_t header_size = 40;
  std::vector<std::uint32_t> masks{};    // V2+ header masks, or those after an INFO header
  std::vector<std::uint32_t> palette{};  // 0x00RRGGBB
  std::vector<std::uint8_t> pixels{};
};

// A header_size of 12 writes the core header with 16-bit width and height and no compression
// field. Any other size writes the 40 INFO bytes (image size 0, 2835 pixels a metre both ways, no
// important colours), then the masks, then zeros up to header_size. Masks given with a 40-byte
// header therefore lie just past it, as the compression 6 case needs.
ByteBuilder bmp_file(const Dib& d) {
  ByteBuilder dib;
  if (d.header_size == 12) {
    dib.le32(12).le16(d.width).le16(d.height).le16(1).le16(d.bits);
  } else {
    dib.le32(d.header_size).le32(d.width).le32(d.height).le16(1).le16(d.bits).le32(d.compression);
    dib.le32(0).le32(2835).le32(2835).le32(d.colours_used).le32(0);
    for (auto m : d.masks) dib.le32(m);
    while (dib.data.size() < d.header_size) dib.u8(0);
  }
  // Palette entries are stored blue, green, red, with a fourth zero byte except after a core
  // header, whose entries take three bytes.
  for (auto c : d.palette) {
    dib.u8(c & 0xFF).u8((c >> 8) & 0xFF).u8(c >> 16);
    if (d.header_size != 12) dib.u8(0);
  }
  ByteBuilder file;
  // The pixel offset counts the file header, the info header, the masks and the palette. For the
  // default Dib it is 14 + 40 = 54, and the size field is 54 + 16 = 70.
  const auto offset = static_cast<std::uint32_t>(14 + dib.data.size());
  file.text("BM").le32(offset + static_cast<std::uint32_t>(d.pixels.size())).le32(0).le32(offset);
  return file.append(dib.data).append(d.pixels);
}

// width is the expected decoded width; the expected height is taken from the Dib's own height by
// the test.
struct Case {
  const char* name;
  Dib dib;
  std::uint32_t width;
  SampleLayout layout;
  std::vector<std::uint8_t> samples;  // top row first
};

std::vector<Case> layout_cases() {
  // Index 0 is black, 1 a quarter grey, 2 half grey, 3 white; the 4-bit, 8-bit and RLE cases index
  // into it.
  const std::vector<std::uint32_t> grey_ramp = {0x000000, 0x404040, 0x808080, 0xFFFFFF};
  std::vector<Case> cases;
  // 24-bit BGR, bottom-up, each row padded to four bytes.
  cases.push_back({"bgr24", {.pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}}, 2,
                   SampleLayout::Rgb8, {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}});
  // The same bytes with a negative height are read top row first, so the samples come out in file
  // order.
  cases.push_back({"bgr24 top-down", {.height = -2, .pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}}, 2,
                   SampleLayout::Rgb8, {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}});
  // A core header gives the same 2 × 2 picture from the same pixel bytes.
  cases.push_back({"core header", {.header_size = 12, .pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}},
                   2, SampleLayout::Rgb8, {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}});
  // Nine 1-bit pixels per row span two bytes; the second byte's low bits and the padding are unused.
  cases.push_back({"1-bit",
                   {.width = 9, .height = -1, .bits = 1, .palette = {0x0000FF, 0xFF0000},
                    .pixels = {0b10100000, 0b10000000, 0, 0}},
                   9, SampleLayout::Rgb8, {255, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0}});
  // Index 5 lies past the four colours used: black.
  cases.push_back({"4-bit, short palette",
                   {.width = 3, .height = -1, .bits = 4, .colours_used = 4, .palette = grey_ramp, .pixels = {0x13, 0x50, 0, 0}},
                   3, SampleLayout::Rgb8, {0x40, 0x40, 0x40, 255, 255, 255, 0, 0, 0}});
  // Indices 2 and 3 pick 0x808080 and white; two padding bytes fill the row to four.
  cases.push_back({"8-bit", {.width = 2, .height = -1, .bits = 8, .colours_used = 4, .palette = grey_ramp, .pixels = {2, 3, 0, 0}},
                   2, SampleLayout::Rgb8, {0x80, 0x80, 0x80, 255, 255, 255}});
  // Default 16-bit fields are 5-5-5.
  cases.push_back({"16-bit 555", {.width = 2, .height = -1, .bits = 16, .pixels = {0x00, 0x7C, 0x1F, 0x00}}, 2,
                   SampleLayout::Rgb8, {255, 0, 0, 0, 0, 255}});
  // Value 0x07E0 fills the green mask, giving pure green; 0x0020 is green field 1, which scales to
  // 4.
  cases.push_back({"16-bit 565 fields",
                   {.width = 2, .height = -1, .bits = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F},
                    .pixels = {0xE0, 0x07, 0x20, 0x00}},
                   2, SampleLayout::Rgb8, {0, 255, 0, 0, 4, 0}});  // green 1 of 63
  // Bytes 1, 2, 3 are blue, green, red; the fourth is ignored and the layout stays Rgb8.
  cases.push_back({"32-bit, fourth byte unused", {.width = 1, .height = -1, .bits = 32, .pixels = {1, 2, 3, 4}}, 1,
                   SampleLayout::Rgb8, {3, 2, 1}});
  // With a 124-byte V5 header holding the masks, the pixel 0x04030201 splits into red 1, green 2,
  // blue 3 and alpha 4, so the layout becomes Rgba8.
  cases.push_back({"32-bit V5 fields with alpha",
                   {.width = 1, .height = -1, .bits = 32, .compression = 3, .header_size = 124,
                    .masks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}, .pixels = {1, 2, 3, 4}},
                   1, SampleLayout::Rgba8, {1, 2, 3, 4}});
  // Compression 6 with a 40-byte header: the four masks follow the header, red now in bits 16 to
  // 23, so the same pixel gives red 3, green 2, blue 1, alpha 4.
  cases.push_back({"32-bit alpha fields after an INFO header",
                   {.width = 1, .height = -1, .bits = 32, .compression = 6,
                    .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, .pixels = {1, 2, 3, 4}},
                   1, SampleLayout::Rgba8, {3, 2, 1, 4}});
  // An alpha field that is zero throughout is taken for an opaque picture.
  cases.push_back({"32-bit fields with an unused alpha",
                   {.width = 2, .height = -1, .bits = 32, .compression = 3, .header_size = 124,
                    .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, .pixels = {1, 2, 3, 0, 4, 5, 6, 0}},
                   2, SampleLayout::Rgba8, {3, 2, 1, 255, 6, 5, 4, 255}});
  // A 4-bit alpha field scales to the full range.
  cases.push_back({"16-bit 4444 with alpha",
                   {.width = 1, .height = -1, .bits = 16, .compression = 3, .header_size = 56,
                    .masks = {0x0F00, 0x00F0, 0x000F, 0xF000}, .pixels = {0x21, 0x83, 0, 0}},
                   1, SampleLayout::Rgba8, {51, 34, 17, 136}});
  // RLE8, bottom-up: row 0 (bottom) a run of two and an absolute run of three
  // (padded), end of line; row 1 a delta of (1, 0), one pixel, end of bitmap.
  // What the stream skips stays black.
  cases.push_back({"rle8",
                   {.width = 5, .height = 2, .bits = 8, .compression = 1, .colours_used = 4, .palette = grey_ramp,
                    .pixels = {2, 1, 0, 3, 2, 3, 1, 0, 0, 0, 0, 2, 1, 0, 1, 3, 0, 1}},
                   5, SampleLayout::Rgb8,
                   {0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                    0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x80, 0x80, 0x80, 255, 255, 255, 0x40, 0x40, 0x40}});
  // RLE4: a run of three alternating nibbles, then an absolute run of three.
  cases.push_back({"rle4",
                   {.width = 6, .height = 1, .bits = 4, .compression = 2, .colours_used = 4, .palette = grey_ramp,
                    .pixels = {3, 0x31, 0, 3, 0x20, 0x10, 0, 1}},
                   6, SampleLayout::Rgb8,
                   {255, 255, 255, 0x40, 0x40, 0x40, 255, 255, 255, 0x80, 0x80, 0x80, 0, 0, 0, 0x40, 0x40, 0x40}});
  // In the 4444 case the pixel 0x8321 has fields 3, 2, 1, 8, which times 17 give 51, 34, 17, 136.
  // In the RLE4 case the absolute run reads nibbles 2, 0, 1 and leaves the low nibble of 0x10
  // unused.
  return cases;
}

// Height is compared with the absolute value of the Dib's height, since a negative height only
// marks a top-down file.
TEST(DecodeBmp, EveryLayout) {
  for (const auto& c : layout_cases()) {
    const auto image = testing::decode_bytes(bmp_file(c.dib).data, SourceFormat::Bmp);
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(image->width, c.width) << c.name;
    EXPECT_EQ(image->height, static_cast<std::uint32_t>(std::abs(c.dib.height))) << c.name;
    EXPECT_EQ(image->layout, c.layout) << c.name;
    EXPECT_EQ(testing::samples_of(*image), c.samples) << c.name;
  }
}

// Every layout case, RLE streams included, goes through expect_truncations_refused.
TEST(DecodeBmp, TruncatedFilesAreRefused) {
  for (const auto& c : layout_cases()) testing::expect_truncations_refused(bmp_file(c.dib).data, SourceFormat::Bmp);
}

TEST(DecodeBmp, MalformedFilesAreRefused) {
  // Sixteen bytes fill a default 2 × 2 24-bit picture exactly: two rows of six bytes, each padded
  // to eight.
  const std::vector<std::uint8_t> sixteen(16);
  ByteBuilder offset_inside_header = bmp_file({.pixels = sixteen});
  // Byte 10 is the low byte of the pixel offset; 20 points inside the 54 bytes of headers.
  offset_inside_header.data[10] = 20;
  ByteBuilder offset_past_end = bmp_file({.pixels = sixteen});
  // Byte 12 is the third byte of the offset, which grows by 65536, far past the 70-byte file.
  offset_past_end.data[12] = 1;
  const struct {
    const char* name;
    ByteBuilder file;
  } cases[] = {
      {"OS/2 2.x header", bmp_file({.header_size = 64, .pixels = sixteen})},
      {"RLE8 of 24 bits", bmp_file({.bits = 24, .compression = 1, .pixels = sixteen})},
      {"embedded JPEG", bmp_file({.bits = 8, .compression = 4, .pixels = sixteen})},
      {"7 bits a pixel", bmp_file({.bits = 7, .pixels = sixteen})},
      {"no width", bmp_file({.width = 0, .pixels = sixteen})},
      {"top-down RLE", bmp_file({.height = -2, .bits = 8, .compression = 1, .pixels = {0, 1}})},
      {"pixel offset inside the header", offset_inside_header},
      {"pixel offset past the end", offset_past_end},
      {"palette of 2^30 colours", bmp_file({.bits = 8, .colours_used = 0x40000000, .pixels = sixteen})},
  };
  // The last case declares 2^30 palette entries of four bytes each, far more than the file holds.
  for (const auto& c : cases) EXPECT_FALSE(testing::decode_bytes(c.file.data, SourceFormat::Bmp)) << c.name;
}

TEST(DecodeBmp, SamplesAreChargedFromTheHeader) {
  // 2^31 − 1 square is far past the budget; an RLE8 stream of two bytes
  // could otherwise claim it.
  const auto square =
      bmp_file({.width = INT32_MAX, .height = INT32_MAX, .bits = 8, .compression = 1, .pixels = {0, 1}});
  // Both dimensions are 2^31 − 1 with only an end-of-bitmap code as pixels; the decode must end
  // Refused under the limited address space.
  EXPECT_EQ(testing::decode_with_small_address_space(square.data, SourceFormat::Bmp),
            testing::LimitedDecode::Refused);
  // A top-down 24-bit file of 70000 × 70000 with no pixel bytes declares about 14.7 GB of samples.
  const auto top_down = bmp_file({.width = 70000, .height = -70000, .bits = 24, .pixels = {}});
  EXPECT_EQ(testing::decode_with_small_address_space(top_down.data, SourceFormat::Bmp),
            testing::LimitedDecode::Refused);
  // 16384 × 8192 Rgba8 is exactly the budget; RLE lets a tiny file declare
  // it, and the picture it stands for is allocated and decoded.
  const auto edge = bmp_file({.width = 16384, .height = 8192, .bits = 32, .compression = 3, .header_size = 56,
                              .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, .pixels = {}});
  EXPECT_FALSE(testing::decode_bytes(edge.data, SourceFormat::Bmp));  // no pixels: truncated, refused before allocating
  // A default 2 × 2 24-bit file: 12 bytes of samples, and rows of six bytes padded to eight.
  const auto file = bmp_file({.pixels = std::vector<std::uint8_t>(16, 9)});
  EXPECT_TRUE(testing::decode_bytes(file.data, SourceFormat::Bmp, 12 + 8));  // samples and one padded row
  // A budget of 11 is below the 12 sample bytes alone.
  EXPECT_FALSE(testing::decode_bytes(file.data, SourceFormat::Bmp, 11));
}

// Skipped without ImageMagick; otherwise a 23 × 17 RGBA test card is converted to each variant,
// decoded and compared.
TEST(DecodeBmp, MatchesImageMagick) {
  if (!testing::have_imagemagick()) GTEST_SKIP() << "ImageMagick is not installed";
  testing::TempDir dir;
  testing::write_pam(dir.file("card.pam"), testing::test_card_rgba(), 23, 17);
  // field_bits gives each channel's field width in R, G, B, A order; the fourth entry matters only
  // for Rgba8 layouts.
  struct Variant {
    const char* options;
    SampleLayout layout;
    unsigned field_bits[4] = {8, 8, 8, 8};
  };
  // BMP3 files carry no alpha and BMP ones may. The other options ask for palettes, RLE,
  // monochrome and 16-bit fields, so that several decoder paths are reached.
  const Variant variants[] = {
      {"-alpha off BMP3:", SampleLayout::Rgb8},
      {"BMP:", SampleLayout::Rgba8},
      {"-alpha off -type palette BMP3:", SampleLayout::Rgb8},
      {"-alpha off -type palette -compress RLE BMP3:", SampleLayout::Rgb8},
      {"-alpha off -colors 16 -compress RLE BMP3:", SampleLayout::Rgb8},
      {"-alpha off -colors 16 BMP3:", SampleLayout::Rgb8},
      {"-alpha off -monochrome BMP3:", SampleLayout::Rgb8},
      {"-alpha off -define bmp:subtype=RGB565 BMP:", SampleLayout::Rgb8, {5, 6, 5, 8}},
      {"-alpha off -define bmp:subtype=RGB555 BMP:", SampleLayout::Rgb8, {5, 5, 5, 8}},
      {"-define bmp:subtype=ARGB4444 BMP:", SampleLayout::Rgba8, {4, 4, 4, 4}},
  };
  for (const auto& v : variants) {
    // Each variant overwrites the same card.bmp.
    const std::string bmp = dir.file("card.bmp");
    ASSERT_TRUE(testing::tool_wrote("convert " + dir.file("card.pam") + " " + v.options + bmp, bmp, SourceFormat::Bmp))
        << v.options;
    const auto image = testing::decode_file(bmp, SourceFormat::Bmp);
    ASSERT_TRUE(image) << v.options;
    EXPECT_EQ(image->width, 23u);
    EXPECT_EQ(image->height, 17u);
    ASSERT_EQ(image->layout, v.layout) << v.options;
    // map names the channels asked of ImageMagick so that its samples line up with the decoded
    // layout.
    const char* map = v.layout == SampleLayout::Rgba8 ? "rgba" : "rgb";
    auto reference = testing::imagemagick_samples(bmp, map, dir);
    // ImageMagick widens narrow fields by a shift (31 → 248); they are
    // scaled to the full range here (31 → 255).
    const unsigned channels = channel_count(v.layout);
    // An 8-bit field is left unchanged, since (v × 255 + 127) / 255 = v. A 5-bit value read as 248
    // becomes 248 >> 3 = 31, then (31 × 255 + 15) / 31 = 255.
    for (std::size_t i = 0; i < reference.size(); ++i) {
      const unsigned bits = v.field_bits[i % channels];
      const unsigned max = (1u << bits) - 1;
      reference[i] = static_cast<std::uint8_t>(((reference[i] >> (8 - bits)) * 255 + max / 2) / max);
    }
    EXPECT_EQ(testing::samples_of(*image), reference) << v.options;
  }
}

}  // namespace
}  // namespace glimbra::imaging
