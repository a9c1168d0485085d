/*
 * Tests the Radiance HDR decoder, which tone-maps RGBE pixels to Rgb8. Helpers write a header of
 * magic, comment, variables and a blank line, then a resolution line and either flat four-byte
 * pixels or new-style run-length scanlines. The tests check known tone-mapped values, that every
 * axis order gives the same picture, that run-length and flat files decode alike, that malformed
 * or huge files are refused, and that a file written by ImageMagick decodes.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "support/decoding.hpp"
#include "support/fixtures.hpp"

namespace glimbra::imaging {
namespace {

using testing::bytes_of;
using testing::decode_bytes;
using Rgbe = std::array<std::uint8_t, 4>;

// The blank line after the variables ends the header; passing other variables lets a test change
// the FORMAT line.
std::vector<std::uint8_t> hdr_file(const std::string& resolution, const std::vector<Rgbe>& pixels,
                                   const std::string& variables = "FORMAT=32-bit_rle_rgbe\n") {
  auto bytes = bytes_of("#?RADIANCE\n# made by a test\n" + variables + "\n" + resolution + "\n");
  for (const auto& p : pixels) bytes.insert(bytes.end(), p.begin(), p.end());
  return bytes;
}

// New-style run-length scanlines: runs of three or more equal bytes as runs,
// everything else as literals.
std::vector<std::uint8_t> rle_scanline(const std::vector<Rgbe>& line) {
  const std::size_t n = line.size();
  // Each scanline starts 2, 2 and the width as a big-endian 16-bit value; width 300 gives 2, 2, 1,
  // 44. The four channels follow one after another, each over the whole line.
  std::vector<std::uint8_t> out = {2, 2, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  for (int c = 0; c < 4; ++c) {
    std::size_t x = 0;
    while (x < n) {
      std::size_t run = 1;
      while (x + run < n && run < 127 && line[x + run][c] == line[x][c]) ++run;
      // Runs of one or two bytes cost no less as runs, so they go into the literal below.
      if (run >= 3) {
        out.push_back(static_cast<std::uint8_t>(128 + run));
        out.push_back(line[x][c]);
        x += run;
        continue;
      }
      std::size_t literal = 0;
      // A literal takes up to 128 bytes and stops where three equal bytes begin, leaving them for
      // a run; its first byte never starts such a triple, since that would have been coded as a
      // run, so the count is at least 1.
      while (x + literal < n && literal < 128) {
        const std::size_t at = x + literal;
        if (at + 2 < n && line[at][c] == line[at + 1][c] && line[at][c] == line[at + 2][c]) break;
        ++literal;
      }
      // A count byte up to 128 means that many literal bytes follow; above 128 it means one byte
      // repeated count − 128 times.
      out.push_back(static_cast<std::uint8_t>(literal));
      for (std::size_t i = 0; i < literal; ++i) out.push_back(line[x + i][c]);
      x += literal;
    }
  }
  return out;
}

// Samples are compared as unsigned values, so a mismatch reports numbers.
std::vector<unsigned> rgb8(const DecodedImage& image) { return testing::samples_of<unsigned>(image); }

TEST(DecodeHdr, ToneMapOfKnownBytes) {
  // Expected values worked out beforehand from 255 × (m × 2^(e − 136))^2.2 + 0.5.
  const std::vector<Rgbe> pixels = {
      {128, 255, 1, 128},  // 0.5 → 55, 255/256 → 253, 1/256 → 0
      {16, 100, 10, 129},
      {100, 180, 255, 128},
      {180, 255, 10, 127},
      {64, 200, 255, 136},  // c ≥ 1 is limited to 255
      {77, 255, 9, 0},      // exponent 0 is black whatever the mantissa
      {255, 255, 0, 1},
      {255, 10, 0, 255},
  };
  // "-Y 1 +X 8" is one row of eight pixels stored top to bottom and left to right, the order the
  // expected samples are listed in.
  const auto image = decode_bytes(hdr_file("-Y 1 +X 8", pixels), SourceFormat::Hdr);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->layout, SampleLayout::Rgb8);
  EXPECT_EQ(image->width, 8u);
  EXPECT_EQ(image->height, 1u);
  // The second pixel traced: exponent 129 scales by 2^−7, so red 16 gives 0.125, 0.125^2.2 ≈
  // 0.0103 and 255 × 0.0103 + 0.5 ≈ 3.1, which becomes 3; green 100 gives 0.781, then 0.581 and
  // 148. The last pixel's blue stays 0 under any exponent.
  const std::vector<unsigned> expected = {
      55,  253, 0,    //
      3,   148, 1,    //
      32,  117, 253,  //
      26,  55,  0,    //
      255, 255, 255,  //
      0,   0,   0,    //
      0,   0,   0,    //
      255, 255, 0,    //
  };
  EXPECT_EQ(rgb8(*image), expected);
}

TEST(DecodeHdr, EveryAxisOrderGivesTheSamePicture) {
  // Picture of 3 × 2 pixels; pixel (x, y) has red mantissa 20 + 40 × (3y + x).
  const auto pixel = [](int x, int y) { return Rgbe{static_cast<std::uint8_t>(20 + 40 * (3 * y + x)), 7, 0, 128}; };
  // The reference uses the plain order "-Y 2 +X 3"; each case below stores the same pixels in the
  // order its resolution line implies, e.g. "+Y 2 +X 3" puts the bottom row first, and "+X 3 -Y 2"
  // stores columns, so its first two pixels are (0, 0) and (0, 1).
  const auto reference = decode_bytes(
      hdr_file("-Y 2 +X 3", {pixel(0, 0), pixel(1, 0), pixel(2, 0), pixel(0, 1), pixel(1, 1), pixel(2, 1)}),
      SourceFormat::Hdr);
  ASSERT_TRUE(reference);
  ASSERT_EQ(reference->width, 3u);
  ASSERT_EQ(reference->height, 2u);
  struct Case {
    const char* resolution;
    std::array<std::array<int, 2>, 6> order;  // (x, y) of each pixel in file order
  };
  const Case cases[] = {
      {"+Y 2 +X 3", {{{0, 1}, {1, 1}, {2, 1}, {0, 0}, {1, 0}, {2, 0}}}},
      {"-Y 2 -X 3", {{{2, 0}, {1, 0}, {0, 0}, {2, 1}, {1, 1}, {0, 1}}}},
      {"+Y 2 -X 3", {{{2, 1}, {1, 1}, {0, 1}, {2, 0}, {1, 0}, {0, 0}}}},
      {"+X 3 -Y 2", {{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}}},
      {"+X 3 +Y 2", {{{0, 1}, {0, 0}, {1, 1}, {1, 0}, {2, 1}, {2, 0}}}},
      {"-X 3 -Y 2", {{{2, 0}, {2, 1}, {1, 0}, {1, 1}, {0, 0}, {0, 1}}}},
      {"-X 3 +Y 2", {{{2, 1}, {2, 0}, {1, 1}, {1, 0}, {0, 1}, {0, 0}}}},
  };
  for (const auto& c : cases) {
    std::vector<Rgbe> pixels;
    for (const auto& [x, y] : c.order) pixels.push_back(pixel(x, y));
    const auto image = decode_bytes(hdr_file(c.resolution, pixels), SourceFormat::Hdr);
    ASSERT_TRUE(image) << c.resolution;
    EXPECT_EQ(image->width, 3u) << c.resolution;
    EXPECT_EQ(image->height, 2u) << c.resolution;
    // Comparing with the decoded reference checks placement without hard-coding tone-mapped
    // values.
    EXPECT_EQ(rgb8(*image), rgb8(*reference)) << c.resolution;
  }
}

std::vector<Rgbe> varied_line(std::size_t width, int seed) {
  std::vector<Rgbe> line;
  for (std::size_t x = 0; x < width; ++x) {
    // Long runs in the exponent, short runs and literals in the mantissas.
    line.push_back({static_cast<std::uint8_t>(x / 3 * 37 + seed), static_cast<std::uint8_t>((x * x + seed) % 251),
                    static_cast<std::uint8_t>(x < width / 2 ? 200 : 90), 128});
  }
  return line;
}

TEST(DecodeHdr, RunLengthScanlinesMatchFlatOnes) {
  // Width 300 needs the high width byte and makes the exponent run longer than 127, so it is split
  // into runs of 127, 127 and 46.
  for (const std::size_t width : {8u, 9u, 300u}) {
    std::vector<Rgbe> flat;
    // This file has the "#?RGBE" magic and no variables at all, and is still expected to decode.
    std::vector<std::uint8_t> rle = bytes_of("#?RGBE\n\n-Y 3 +X " + std::to_string(width) + "\n");
    for (int y = 0; y < 3; ++y) {
      const auto line = varied_line(width, y);
      flat.insert(flat.end(), line.begin(), line.end());
      const auto coded = rle_scanline(line);
      rle.insert(rle.end(), coded.begin(), coded.end());
    }
    const auto expected = decode_bytes(hdr_file("-Y 3 +X " + std::to_string(width), flat), SourceFormat::Hdr);
    const auto image = decode_bytes(rle, SourceFormat::Hdr);
    ASSERT_TRUE(expected && image) << width;
    EXPECT_EQ(rgb8(*image), rgb8(*expected)) << width;
  }
}

TEST(DecodeHdr, MalformedFilesAreRefused) {
  const std::vector<Rgbe> two = {{1, 2, 3, 128}, {4, 5, 6, 128}};
  const auto good_rle = [] {
    auto bytes = bytes_of("#?RADIANCE\n\n-Y 1 +X 8\n");
    const auto line = rle_scanline(varied_line(8, 0));
    bytes.insert(bytes.end(), line.begin(), line.end());
    return bytes;
  }();
  // The unchanged file must decode, so each refusal below comes from its one altered byte.
  ASSERT_TRUE(decode_bytes(good_rle, SourceFormat::Hdr));
  auto run_too_long = good_rle;
  // The exponent channel is 128 throughout the eight pixels, so it ends as one run, count 136 then
  // 128; count 137 asks for nine.
  run_too_long[good_rle.size() - 2] = 128 + 9;  // the last channel's run goes past the scanline
  auto zero_count = bytes_of("#?RADIANCE\n\n-Y 1 +X 8\n");
  // After the scanline start comes a literal count of 0, which is refused.
  zero_count.insert(zero_count.end(), {2, 2, 0, 8, 0});
  auto wrong_length = good_rle;
  // This is the low byte of the width in the scanline start, changed from 8 to 9 so it disagrees
  // with "+X 8".
  wrong_length[bytes_of("#?RADIANCE\n\n-Y 1 +X 8\n").size() + 3] = 9;
  const auto flat = hdr_file("-Y 1 +X 2", two);
  const struct {
    const char* name;
    std::vector<std::uint8_t> file;
  } cases[] = {
      {"empty", {}},
      {"no header end", bytes_of("#?RADIANCE\n")},
      {"no magic", bytes_of("RADIANCE\n\n-Y 1 +X 2\n")},
      {"run-length scanline cut short", std::vector<std::uint8_t>(good_rle.begin(), good_rle.end() - 1)},
      {"a run past the scanline", run_too_long},
      {"a run of none", zero_count},
      {"scanline length against the width", wrong_length},
      {"flat scanline cut short", {flat.begin(), flat.end() - 1}},
      {"XYZE samples", hdr_file("-Y 1 +X 2", two, "FORMAT=32-bit_rle_xyze\n")},
      {"two Y axes", hdr_file("-Y 1 +Y 2", two)},
      {"no rows", hdr_file("-Y 0 +X 2", two)},
      {"no width", hdr_file("-Y 1 +X", two)},
      {"axes without signs", hdr_file("Y 1 X 2", two)},
      {"width beyond 32 bits", hdr_file("-Y 1 +X 99999999999", two)},
      {"header line of 10,000 bytes", bytes_of("#?RADIANCE\n" + std::string(10000, 'x') + "\n\n-Y 1 +X 1\n\1\1\1\1")},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_bytes(c.file, SourceFormat::Hdr)) << c.name;
}

TEST(DecodeHdr, HugeHeaderIsRefusedWithoutAllocating) {
  for (const std::string resolution : {"-Y 100000 +X 100000", "-Y 16384 +X 8192", "+X 4294967295 -Y 4294967295"}) {
    // Each header declares far more pixels than the two that follow.
    const auto bytes = hdr_file(resolution, {{1, 2, 3, 128}, {2, 2, 0, 8}});
    EXPECT_EQ(testing::decode_with_small_address_space(bytes, SourceFormat::Hdr, bytes.size() - 8),
              testing::LimitedDecode::Refused)
        << resolution;
  }
}

}  // namespace
}  // namespace glimbra::imaging

namespace glimbra::imaging {
namespace {

// ImageMagick writes run-length scanlines and header variables of its own.
TEST(DecodeHdr, FileFromImageMagick) {
  // Without convert on the path the test is skipped rather than failed.
  if (std::system("command -v convert >/dev/null") != 0) {
    GTEST_SKIP() << "ImageMagick's convert is needed (scripts/install-deps.sh installs imagemagick)";
  }
  testing::TempDir dir;
  // A 40 × 3 white-to-black gradient makes the top row white and the bottom row black.
  ASSERT_EQ(std::system(("convert -size 40x3 gradient:white-black " + dir.file("g.hdr")).c_str()), 0);
  ASSERT_TRUE(testing::file_has_signature(dir.file("g.hdr"), SourceFormat::Hdr));
  const auto image = testing::decode_file(dir.file("g.hdr"), SourceFormat::Hdr);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->layout, SampleLayout::Rgb8);
  EXPECT_EQ(image->width, 40u);
  EXPECT_EQ(image->height, 3u);
  const auto samples = testing::samples_of<unsigned>(*image);
  EXPECT_GT(samples.front(), 200u);  // white top row
  EXPECT_EQ(samples.back(), 0u);     // black bottom row
}

}  // namespace
}  // namespace glimbra::imaging
