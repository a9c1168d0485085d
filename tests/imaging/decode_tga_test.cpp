/*
 * Checks the TGA decoder with files assembled byte by byte through ByteBuilder. tga_header writes
 * the 18-byte header and a 3-byte image id, and each case appends a colour map and pixel data. The
 * decoded picture comes out top row first with samples in RGB order, whatever row order, column
 * order and blue-first byte order the file uses. Further tests cut every case short, break headers
 * and colour-map indices, charge samples from the header, and compare decoded files with netpbm's
 * tgatoppm when netpbm is installed.
 */
#include <gtest/gtest.h>

#include "support/decoding.hpp"
#include "support/reference_tools.hpp"

namespace glimbra::imaging {
namespace {

using testing::ByteBuilder;

// The colour-map type byte is 1 only when map_length is nonzero. map_first and map_bits are
// written as given, so cases can place indices against the map's first entry. Both origins are 0,
// and the id length of 3 means the decoder must pass over "id!" before reaching the map or the
// pixels.
ByteBuilder tga_header(unsigned type, unsigned width, unsigned height, unsigned bits, unsigned descriptor,
                 unsigned map_first = 0, unsigned map_length = 0, unsigned map_bits = 0) {
  ByteBuilder b;
  b.u8(3).u8(map_length ? 1 : 0).u8(type).le16(map_first).le16(map_length).u8(map_bits);
  b.le16(0).le16(0).le16(width).le16(height).u8(bits).u8(descriptor);
  b.text("id!");  // image id, passed over
  return b;
}

struct Case {
  const char* name;
  ByteBuilder file;
  SampleLayout layout;
  std::vector<std::uint8_t> samples;  // 2 × 2, top row first
};

// Descriptor bit 0x20 makes the first stored row the top one, and 0x10 stores rows right to left.
// The low four bits count alpha bits: 8 in 0x28 and 1 in 0x21. Pixels are stored blue first, so
// the bytes 1, 2, 3 decode to 3, 2, 1.
std::vector<Case> layout_cases() {
  std::vector<Case> cases;
  // Bottom-up BGR: the file's first row is the picture's last.
  cases.push_back({"rgb24 bottom-up", tga_header(2, 2, 2, 24, 0).append({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
                   SampleLayout::Rgb8, {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}});
  cases.push_back({"rgba32 top-down", tga_header(2, 2, 2, 32, 0x28).append({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
                   SampleLayout::Rgba8, {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}});
  // 0x7C00 red, 0x03E0 green, 0x001F blue, 0x8000 the alpha bit.
  cases.push_back({"rgb15", tga_header(2, 2, 2, 15, 0x20).le16(0x7C00).le16(0x03E0).le16(0x001F).le16(0x4210),
                   SampleLayout::Rgb8, {255, 0, 0, 0, 255, 0, 0, 0, 255, 132, 132, 132}});
  // Bit 15 is the alpha bit, so 0xFC00 is opaque red and 0x7FFF is white with alpha 0. In rgb15
  // above, 0x4210 holds 16 in each five-bit field, which decodes to 132.
  cases.push_back({"rgb16 with alpha bit", tga_header(2, 2, 2, 16, 0x21).le16(0xFC00).le16(0x03E0).le16(0x801F).le16(0x7FFF),
                   SampleLayout::Rgba8, {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255, 255, 0}});
  // Descriptor 0x30 is top-down and right to left, so the stored row 1, 2 reads 2, 1.
  cases.push_back({"grey8 right-to-left top-down", tga_header(3, 2, 2, 8, 0x30).append({1, 2, 3, 4}),
                   SampleLayout::Grey8, {2, 1, 4, 3}});
  cases.push_back({"grey16 with alpha", tga_header(3, 2, 2, 16, 0x28).append({1, 2, 3, 4, 5, 6, 7, 8}),
                   SampleLayout::GreyAlpha8, {1, 2, 3, 4, 5, 6, 7, 8}});
  // Map entries 5..7; indices name entries by their number, not their place.
  cases.push_back({"mapped 24", tga_header(1, 2, 2, 8, 0x20, 5, 3, 24).append({0, 0, 255, 0, 255, 0, 255, 0, 0}).append({5, 6, 7, 5}),
                   SampleLayout::Rgb8, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 0, 0}});
  // The map starts at entry 0 and holds blue-first RGBA entries, so entry 0 decodes to 3, 2, 1, 4
  // and entry 1 to 7, 6, 5, 8.
  cases.push_back({"mapped 32", tga_header(1, 2, 2, 8, 0x28, 0, 2, 32).append({1, 2, 3, 4, 5, 6, 7, 8}).append({0, 1, 1, 0}),
                   SampleLayout::Rgba8, {3, 2, 1, 4, 7, 6, 5, 8, 7, 6, 5, 8, 3, 2, 1, 4}});
  // A run of three that crosses the row end, then a raw packet of one.
  cases.push_back({"rle rgb24", tga_header(10, 2, 2, 24, 0x20).append({0x82, 1, 2, 3, 0x00, 4, 5, 6}),
                   SampleLayout::Rgb8, {3, 2, 1, 3, 2, 1, 3, 2, 1, 6, 5, 4}});
  // A packet's high bit marks a run and its low seven bits are the pixel count less one. Here 0x01
  // is a raw packet of the indices 0 and 1, and 0x81 is a run of two of index 1.
  cases.push_back({"rle mapped", tga_header(9, 2, 2, 8, 0x20, 0, 2, 24).append({0, 0, 255, 255, 0, 0}).append({0x01, 0, 1, 0x81, 1}),
                   SampleLayout::Rgb8, {255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255}});
  // The run 0x81 of two 10s fills the first stored row, which is the bottom one because the
  // descriptor is 0. The raw pair 20, 30 becomes the top row.
  cases.push_back({"rle grey, bottom-up", tga_header(11, 2, 2, 8, 0).append({0x81, 10, 0x01, 20, 30}),
                   SampleLayout::Grey8, {20, 30, 10, 10}});
  return cases;
}

TEST(DecodeTga, EveryLayoutAndOrientation) {
  for (const auto& c : layout_cases()) {
    const auto image = testing::decode_bytes(c.file.data, SourceFormat::Tga);
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(image->width, 2u) << c.name;
    EXPECT_EQ(image->height, 2u) << c.name;
    EXPECT_EQ(image->layout, c.layout) << c.name;
    EXPECT_EQ(testing::samples_of(*image), c.samples) << c.name;
  }
}

// Every file that decodes in the layout test is cut short, including the mapped and RLE ones.
TEST(DecodeTga, TruncatedFilesAreRefused) {
  for (const auto& c : layout_cases()) testing::expect_truncations_refused(c.file.data, SourceFormat::Tga);
}

// repeat(0, n) pads with exactly the bytes the header asks for, so each refusal comes from the
// header or the indices. With map_first 1 and two entries, only 1 and 2 are valid, so index 0 lies
// before the map. A 20-bit entry is not a whole number of bytes.
TEST(DecodeTga, MalformedHeadersAndIndicesAreRefused) {
  const struct {
    const char* name;
    ByteBuilder file;
  } cases[] = {
      {"no such image type", tga_header(4, 2, 2, 24, 0).repeat(0, 12)},
      {"no such depth", tga_header(2, 2, 2, 12, 0).repeat(0, 12)},
      {"grey of 24 bits", tga_header(3, 2, 2, 24, 0).repeat(0, 12)},
      {"mapped without a map", tga_header(1, 2, 2, 8, 0).repeat(0, 4)},
      {"no pixels", tga_header(2, 0, 2, 24, 0)},
      {"index past the map", tga_header(1, 2, 2, 8, 0, 0, 2, 24).repeat(0, 6).append({0, 1, 2, 0})},
      {"index before the map", tga_header(1, 2, 2, 8, 0, 1, 2, 24).repeat(0, 6).append({0, 1, 1, 1})},
      {"odd map entry size", tga_header(1, 2, 2, 8, 0, 0, 2, 20).repeat(0, 6).append({0, 1, 1, 1})},
  };
  for (const auto& c : cases) EXPECT_FALSE(testing::decode_bytes(c.file.data, SourceFormat::Tga)) << c.name;
}

// 65535 × 65535 × 4 is 17,179,344,900 bytes. The first file ends at its header. The second has
// five 0xFF bytes: one run packet of 128 pixels followed by its single 32-bit pixel. The third
// argument, 21, is the length of the header and the id.
TEST(DecodeTga, SamplesAreChargedFromTheHeader) {
  // 65535 × 65535 RGBA is 16 GiB: refused from an 21-byte file.
  EXPECT_EQ(testing::decode_with_small_address_space(tga_header(2, 65535, 65535, 32, 0).data, SourceFormat::Tga),
            testing::LimitedDecode::Refused);
  EXPECT_EQ(testing::decode_with_small_address_space(tga_header(10, 65535, 65535, 32, 0).repeat(0xFF, 5).data,
                                                     SourceFormat::Tga, 21),
            testing::LimitedDecode::Refused);
  // 2 × 2 Rgb8 is 12 bytes: a budget of 12 suffices, 11 does not.
  const auto file = tga_header(2, 2, 2, 24, 0).repeat(7, 12).data;
  EXPECT_TRUE(testing::decode_bytes(file, SourceFormat::Tga, 12));
  EXPECT_FALSE(testing::decode_bytes(file, SourceFormat::Tga, 11));
}

// netpbm as the reference: ImageMagick 6 writes and reads TGA rows in the
// opposite order to the one the origin bits declare.
TEST(DecodeTga, MatchesNetpbm) {
  // Skips unless ppmtotga and tgatoppm are found. ppmtopgm and pnmquant are also needed, and their
  // failure stops the test at its ASSERT.
  if (!testing::shell_succeeds("command -v ppmtotga && command -v tgatoppm")) {
    GTEST_SKIP() << "netpbm is not installed";
  }
  testing::TempDir dir;
  // The test card is 23 × 17 RGBA, and the loop keeps the first three of every four bytes to write
  // it as a raw P6.
  const auto card = testing::test_card_rgba();
  ByteBuilder ppm;
  ppm.text("P6\n23 17\n255\n");
  for (std::size_t i = 0; i < card.size(); i += 4) ppm.u8(card[i]).u8(card[i + 1]).u8(card[i + 2]);
  testing::write_file(dir.file("card.ppm"), ppm.data);
  ASSERT_TRUE(testing::tool_wrote("ppmtopgm " + dir.file("card.ppm") + " > " + dir.file("grey.ppm"),
                                  dir.file("grey.ppm"), SourceFormat::Pnm));
  // pnmquant cuts the card to at most 64 colours so that -cmap can write it with a colour map, and
  // ppmtopgm above makes the grey source for -mono.
  ASSERT_TRUE(testing::tool_wrote("pnmquant 64 " + dir.file("card.ppm") + " > " + dir.file("few.ppm"),
                                  dir.file("few.ppm"), SourceFormat::Pnm));
  struct Variant {
    const char* options;
    const char* source;
    SampleLayout layout;
  };
  const Variant variants[] = {
      {"-rgb", "card.ppm", SampleLayout::Rgb8},  {"-rgb -norle", "card.ppm", SampleLayout::Rgb8},
      {"-cmap", "few.ppm", SampleLayout::Rgb8},  {"-cmap -norle", "few.ppm", SampleLayout::Rgb8},
      {"-mono", "grey.ppm", SampleLayout::Grey8}, {"-mono -norle", "grey.ppm", SampleLayout::Grey8},
  };
  // Every variant writes and reads the same card.tga and back.ppm, overwriting the files of the
  // previous variant.
  for (const auto& v : variants) {
    const std::string tga = dir.file("card.tga");
    ASSERT_TRUE(testing::tool_wrote(std::string("ppmtotga ") + v.options + " " + dir.file(v.source) + " > " + tga, tga,
                                    SourceFormat::Tga))
        << v.options;
    ASSERT_TRUE(testing::tool_wrote("tgatoppm " + tga + " > " + dir.file("back.ppm"), dir.file("back.ppm"),
                                    SourceFormat::Pnm));
    const auto back = testing::read_file(dir.file("back.ppm"));
    ASSERT_GE(back.size(), 23u * 17 * 3);
    // The raw raster is the last 23 × 17 × 3 bytes of the file, so the PPM header is skipped
    // without parsing it. The ASSERT_GE above keeps this subtraction inside the file.
    const std::vector<std::uint8_t> reference(back.end() - 23 * 17 * 3, back.end());
    const auto image = testing::decode_file(tga, SourceFormat::Tga);
    ASSERT_TRUE(image) << v.options;
    EXPECT_EQ(image->width, 23u);
    EXPECT_EQ(image->height, 17u);
    ASSERT_EQ(image->layout, v.layout) << v.options;
    auto samples = testing::samples_of(*image);
    // Grey is widened to three equal samples so it can be compared with the RGB raster that
    // tgatoppm writes.
    if (v.layout == SampleLayout::Grey8) {
      std::vector<std::uint8_t> rgb;
      for (auto g : samples) rgb.insert(rgb.end(), 3, g);
      samples = rgb;
    }
    EXPECT_EQ(samples, reference) << v.options;
  }
}

}  // namespace
}  // namespace glimbra::imaging
