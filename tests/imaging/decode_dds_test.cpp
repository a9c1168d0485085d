/*
 * Builds DDS files from a fixed 128-byte header with a FOURCC pixel format, optionally followed by
 * a DX10 header and then hand-written 4 × 4 compressed blocks, and checks the Dds decoder's Rgba8
 * output row by row through row_of. The tests cover DXT1's four- and three-colour modes, DXT3's
 * explicit and DXT5's interpolated alpha, and blocks cut at the picture's edge. They also cover
 * the refusal of malformed, truncated or oversized files, the sample budget, and agreement with
 * ImageMagick within one step.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/decoding.hpp"
#include "support/reference_tools.hpp"

namespace glimbra::imaging {
namespace {

using testing::ByteBuilder;

// Writes the magic, then a 124-byte header: flags 0x1007, height before width, one mip level and
// 44 reserved bytes, which puts the pixel-format flags at byte 80 and brings the total to 128
// bytes. A non-zero dxgi adds the 20-byte DX10 header with dimension 3 and array size 1.
ByteBuilder dds_header(std::uint32_t width, std::uint32_t height, const char* code, std::uint32_t dxgi = 0) {
  ByteBuilder b;
  b.text("DDS ").le32(124).le32(0x1007).le32(height).le32(width).le32(0).le32(0).le32(1).repeat(0, 44);
  b.le32(32).le32(0x4).text(code).repeat(0, 20);  // pixel format: FOURCC
  b.le32(0x1000).repeat(0, 16);
  if (dxgi != 0) b.le32(dxgi).le32(3).le32(0).le32(1).le32(0);
  return b;
}

// Endpoints red (0xF800) and blue (0x001F); the indices pick 0, 1, 2, 3 along each row.
constexpr std::uint32_t kIndexRamp = 0xE4E4E4E4;

// Copies row y, row_bytes long, so that rows can be compared one at a time.
std::vector<std::uint8_t> row_of(const DecodedImage& image, std::uint32_t y) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(image.row(y));
  return {p, p + image.row_bytes()};
}

TEST(DecodeDds, Dxt1FourAndThreeColourBlocks) {
  ByteBuilder file = dds_header(8, 4, "DXT1");
  file.le16(0xF800).le16(0x001F).le32(kIndexRamp);  // four colours
  // With the first endpoint not above the second, index 2 is the midpoint and index 3 is
  // transparent black.
  file.le16(0x001F).le16(0xF800).le32(kIndexRamp);  // three colours and transparent black
  const auto image = testing::decode_bytes(file.data, SourceFormat::Dds);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 8u);
  EXPECT_EQ(image->height, 4u);
  EXPECT_EQ(image->layout, SampleLayout::Rgba8);
  const std::vector<std::uint8_t> expected = {
      255, 0, 0, 255,  0, 0, 255, 255,  170, 0, 85, 255,  85, 0, 170, 255,  // 2/3 and 1/3 of the way
      0, 0, 255, 255,  255, 0, 0, 255,  127, 0, 127, 255,  0, 0, 0, 0};     // the midpoint, then transparent
  // Every index byte is 0xE4, so all four rows of both blocks are alike.
  for (std::uint32_t y = 0; y < 4; ++y) EXPECT_EQ(row_of(*image, y), expected) << "row " << y;
}

TEST(DecodeDds, Dxt3AndDxt5AlphaAndEdgeBlocksCut) {
  // A 5 × 2 picture: two blocks across, the second and the lower rows cut away.
  ByteBuilder dxt3 = dds_header(5, 2, "DXT3");
  // The first row's alpha nibbles 0, 1, 7, F scale by 17 to 0, 17, 119, 255; the second row's
  // alpha is all zero.
  dxt3.le32(0x0000F710).le32(0).le16(0x001F).le16(0xF800).le32(kIndexRamp);  // four colours whatever the order
  // The second block is white with zero alpha; at a width of 5, only its first column survives.
  dxt3.repeat(0, 8).le16(0xFFFF).le16(0xFFFF).le32(0);
  auto image = testing::decode_bytes(dxt3.data, SourceFormat::Dds);
  ASSERT_TRUE(image);
  EXPECT_EQ(row_of(*image, 0), (std::vector<std::uint8_t>{0, 0, 255, 0,   255, 0, 0, 17,  85, 0, 170, 119,
                                                         170, 0, 85, 255, 255, 255, 255, 0}));
  EXPECT_EQ(row_of(*image, 1), (std::vector<std::uint8_t>{0, 0, 255, 0,   255, 0, 0, 0,   85, 0, 170, 0,
                                                         170, 0, 85, 0,   255, 255, 255, 0}));

  // DXT5: levels 200 → 60 in eight steps, then 60 ≤ 200 with six steps and 0, 255.
  // Indices 0..7 on the first row and first half of the second.
  ByteBuilder dxt5 = dds_header(5, 2, "DXT5");
  // Eight 3-bit indices 0 to 7 are packed from the low bit. The bytes above the third are zero, so
  // the remaining eight pixels take index 0.
  const std::uint64_t ramp = 0b111'110'101'100'011'010'001'000ull;
  dxt5.u8(200).u8(60);
  for (int i = 0; i < 6; ++i) dxt5.u8((ramp >> (8 * i)) & 0xFF);
  // The colour is white with index 0 everywhere, so only alpha varies.
  dxt5.le16(0xFFFF).le16(0).le32(0);
  dxt5.u8(60).u8(200);
  for (int i = 0; i < 6; ++i) dxt5.u8((ramp >> (8 * i)) & 0xFF);
  dxt5.le16(0xFFFF).le16(0).le32(0);
  image = testing::decode_bytes(dxt5.data, SourceFormat::Dds);
  ASSERT_TRUE(image);
  // first holds 200 and 60, then (6 × 200 + 60) / 7 = 180 down to 80. second holds 60 and 200,
  // then (4 × 60 + 200) / 5 = 88 up to 172, then 0 and 255.
  const std::uint8_t first[8] = {200, 60, 180, 160, 140, 120, 100, 80};
  const std::uint8_t second[8] = {60, 200, 88, 116, 144, 172, 0, 255};
  // Pixels 0 to 3 of row 0 take indices 0 to 3, and those of row 1 take indices 4 to 7; byte 19 is
  // pixel 4's alpha, from the second block.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(row_of(*image, 0)[i * 4 + 3], first[i]) << i;
    EXPECT_EQ(row_of(*image, 1)[i * 4 + 3], first[4 + i]) << i;
  }
  EXPECT_EQ(row_of(*image, 0)[19], second[0]);
  EXPECT_EQ(row_of(*image, 1)[19], second[4]);
  EXPECT_EQ(row_of(*image, 0)[16], 255);  // colour of the cut block: white

  // The same DXT5 data behind a DX10 header (BC3_UNORM).
  ByteBuilder dx10 = dds_header(5, 2, "DX10", 77);
  // Drops the DXT5 file's 128 header bytes, so that only its blocks follow the DX10 header.
  dx10.append(std::vector<std::uint8_t>(dxt5.data.begin() + 128, dxt5.data.end()));
  const auto again = testing::decode_bytes(dx10.data, SourceFormat::Dds);
  ASSERT_TRUE(again);
  EXPECT_EQ(testing::samples_of(*again), testing::samples_of(*image));
}

TEST(DecodeDds, MalformedTruncatedAndOversizedFilesAreRefused) {
  // An 8 × 4 DXT5 picture takes two 16-byte blocks.
  ByteBuilder good = dds_header(8, 4, "DXT5").repeat(0x5A, 32);
  testing::expect_truncations_refused(good.data, SourceFormat::Dds);

  ByteBuilder wrong_magic = good;
  // Byte 3 is the space of the magic.
  wrong_magic.data[3] = 'X';
  ByteBuilder no_fourcc_flag = good;
  no_fourcc_flag.data[80] = 0x40;  // uncompressed RGB
  const struct {
    const char* name;
    ByteBuilder file;
  } cases[] = {
      {"wrong magic", wrong_magic},
      {"uncompressed RGB", no_fourcc_flag},
      {"ATI2", dds_header(8, 4, "ATI2").repeat(0, 32)},
      {"BC7 behind DX10", dds_header(8, 4, "DX10", 98).repeat(0, 32)},
      {"no width", dds_header(0, 4, "DXT1").repeat(0, 32)},
  };
  for (const auto& c : cases) EXPECT_FALSE(testing::decode_bytes(c.file.data, SourceFormat::Dds)) << c.name;

  // 65536 × 65536 RGBA is 16 GiB: refused from the header alone.
  EXPECT_EQ(testing::decode_with_small_address_space(dds_header(65536, 65536, "DXT1").data, SourceFormat::Dds),
            testing::LimitedDecode::Refused);
  // 8 × 4 Rgba8 is 128 bytes.
  EXPECT_TRUE(testing::decode_bytes(good.data, SourceFormat::Dds, 128));
  // 127 is one byte short of the samples.
  EXPECT_FALSE(testing::decode_bytes(good.data, SourceFormat::Dds, 127));
}

// Compares DXT1, DXT3 and DXT5 files, written by ImageMagick from the same card without extra mip
// levels, with ImageMagick's own decode of them.
TEST(DecodeDds, MatchesImageMagick) {
  if (!testing::have_imagemagick()) GTEST_SKIP() << "ImageMagick is not installed";
  testing::TempDir dir;
  const auto card = testing::test_card_rgba();
  testing::write_pam(dir.file("card.pam"), card, 23, 17);
  for (const char* compression : {"dxt1", "dxt3", "dxt5"}) {
    const std::string dds = dir.file("card.dds");
    ASSERT_TRUE(testing::tool_wrote("convert " + dir.file("card.pam") + " -define dds:compression=" + compression +
                                        " -define dds:mipmaps=0 " + dds,
                                    dds, SourceFormat::Dds));
    const auto image = testing::decode_file(dds, SourceFormat::Dds);
    ASSERT_TRUE(image) << compression;
    EXPECT_EQ(image->width, 23u);
    EXPECT_EQ(image->height, 17u);
    const auto ours = testing::samples_of(*image);
    const auto reference = testing::imagemagick_samples(dds, "rgba", dir);
    ASSERT_EQ(ours.size(), reference.size()) << compression;
    // Decoders round the interpolated colours differently by one step.
    int worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - reference[i]));
    EXPECT_LE(worst, 1) << compression;
  }
}

}  // namespace
}  // namespace glimbra::imaging
