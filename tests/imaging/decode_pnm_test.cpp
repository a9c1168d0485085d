/*
 * Checks the PNM decoder on every netpbm kind from P1 to P7. Each case holds a whole file, built
 * with concat or bytes_of, along with the width, height, layout and samples that decode_bytes must
 * give back. Samples are scaled from the file's maxval to the full range of the layout, and a
 * maxval above 255 picks a 16-bit layout. Further tests compare binary files written by netpbm
 * tools with their ASCII source, refuse malformed files, charge samples against an exact budget,
 * and refuse huge headers in a child whose address space is limited.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/decoding.hpp"
#include "support/fixtures.hpp"

namespace glimbra::imaging {
namespace {

using testing::bytes_of;
using testing::decode_bytes;

// Appends the raster bytes after the header text unchanged, so binary rasters are written as byte
// lists rather than as escapes inside a string.
std::vector<std::uint8_t> concat(const std::string& header, const std::vector<std::uint8_t>& raster) {
  auto bytes = bytes_of(header);
  bytes.insert(bytes.end(), raster.begin(), raster.end());
  return bytes;
}

// One file that must decode, with what it must decode to. Samples are listed as unsigned, so 8-bit
// and 16-bit layouts are compared the same way.
struct Case {
  const char* name;
  std::vector<std::uint8_t> file;
  std::uint32_t width, height;
  SampleLayout layout;
  std::vector<unsigned> samples;
};

// Scaling rounds to the nearest value of the full range. With maxval 1000 in P5, 500 becomes 32768
// (500 × 65535 / 1000 = 32767.5) and 1 becomes 66. With maxval 3 in P2, 1 becomes 85. P1 and P4
// map a 1 bit to 0, which is black. P4 rows start on a byte boundary, so 10 pixels take two bytes
// per row and the last six bits of each row are passed over.
TEST(DecodePnm, EveryKindDecodesToItsLayoutAndScaledSamples) {
  const Case cases[] = {
      {"P1 with comments", bytes_of("P1\n# a comment\n3 2 # another\n1 0 1\n0 1 0\n"), 3, 2, SampleLayout::Grey8,
       {0, 255, 0, 255, 0, 255}},
      {"P1 digits run together", bytes_of("P1 3 2\n101\n010"), 3, 2, SampleLayout::Grey8, {0, 255, 0, 255, 0, 255}},
      {"P4 rows padded to a byte", concat("P4\n10 2\n", {0b10000000, 0b01000000, 0b11111111, 0b11000000}), 10, 2,
       SampleLayout::Grey8, {0, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"P2 maxval 3", bytes_of("P2\n4 1\n3\n0 1 2 3\n"), 4, 1, SampleLayout::Grey8, {0, 85, 170, 255}},
      {"P2 maxval 255", bytes_of("P2 2 1 255\n7\n200"), 2, 1, SampleLayout::Grey8, {7, 200}},
      {"P5 maxval 255", concat("P5\n3 1\n255\n", {0, 9, 255}), 3, 1, SampleLayout::Grey8, {0, 9, 255}},
      {"P5 maxval 1000", concat("P5 3 1 1000\n", {0x03, 0xE8, 0x01, 0xF4, 0x00, 0x01}), 3, 1, SampleLayout::Grey16,
       {65535, 32768, 66}},
      {"P3 maxval 65535", bytes_of("P3\n1 2\n65535\n1 2 3\n65535 0 40000\n"), 1, 2, SampleLayout::Rgb16,
       {1, 2, 3, 65535, 0, 40000}},
      {"P3 maxval 15", bytes_of("P3 1 1 15 15 0 5"), 1, 1, SampleLayout::Rgb8, {255, 0, 85}},
      {"P6 maxval 255", concat("P6\n2 1\n255\n", {1, 2, 3, 250, 251, 252}), 2, 1, SampleLayout::Rgb8,
       {1, 2, 3, 250, 251, 252}},
      {"P6 maxval 256", concat("P6 1 1 256\n", {0x01, 0x00, 0x00, 0x80, 0x00, 0x00}), 1, 1, SampleLayout::Rgb16,
       {65535, 32768, 0}},
      {"P7 GRAYSCALE", concat("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n", {5, 6}), 2, 1,
       SampleLayout::Grey8, {5, 6}},
      {"P7 GRAYSCALE_ALPHA 16-bit",
       concat("P7\n# comment\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n",
              {0x12, 0x34, 0xFF, 0xFE}),
       1, 1, SampleLayout::GreyAlpha16, {0x1234, 0xFFFE}},
      {"P7 GRAYSCALE_ALPHA 8-bit", concat("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 7\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n", {7, 1}),
       1, 1, SampleLayout::GreyAlpha8, {255, 36}},
      {"P7 RGB", concat("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", {9, 8, 7}), 1, 1,
       SampleLayout::Rgb8, {9, 8, 7}},
      {"P7 RGB 16-bit", concat("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 1023\nTUPLTYPE RGB\nENDHDR\n", {0x03, 0xFF, 0, 1, 0x02, 0}),
       1, 1, SampleLayout::Rgb16, {65535, 64, 32800}},
      {"P7 RGB_ALPHA", concat("P7\nWIDTH 1\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", {1, 2, 3, 4, 5, 6, 7, 8}),
       1, 2, SampleLayout::Rgba8, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"P7 RGB_ALPHA 16-bit",
       concat("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n", {0, 1, 0, 2, 0, 3, 0xFF, 0xFF}),
       1, 1, SampleLayout::Rgba16, {1, 2, 3, 65535}},
      // Unlike PBM, a PAM bitmap's 1 is white.
      {"P7 BLACKANDWHITE", concat("P7\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n", {1, 0, 1}), 3, 1,
       SampleLayout::Grey8, {255, 0, 255}},
      {"P7 without TUPLTYPE", concat("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nENDHDR\n", {1, 2, 3, 4}), 1, 1,
       SampleLayout::Rgba8, {1, 2, 3, 4}},
  };
  // ASSERT_TRUE ends the test at the first file that fails to decode, because every check after it
  // reads through image.
  for (const auto& c : cases) {
    const auto image = decode_bytes(c.file, SourceFormat::Pnm);
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(image->width, c.width) << c.name;
    EXPECT_EQ(image->height, c.height) << c.name;
    EXPECT_EQ(image->layout, c.layout) << c.name;
    EXPECT_EQ(testing::samples_of<unsigned>(*image), c.samples) << c.name;
  }
}

// Skips unless both netpbm tools are on the PATH. ppmtoppm turns a plain P3 file into a raw P6,
// and pamtopam turns it into a P7. All three must decode to the same Rgb16 samples, since their
// maxval of 1000 is above 255.
TEST(DecodePnm, NetpbmsBinaryFormsMatchTheAsciiSource) {
  if (std::system("command -v ppmtoppm >/dev/null && command -v pamtopam >/dev/null") != 0) {
    GTEST_SKIP() << "netpbm's ppmtoppm and pamtopam are needed (scripts/install-deps.sh installs netpbm)";
  }
  glimbra::testing::TempDir dir;
  // Samples run up to the maxval of 1000, so the binary forms store each one in two bytes and the
  // 16-bit scaling path is compared across all three readers.
  glimbra::testing::write_file(dir.file("plain.ppm"), std::string("P3\n3 1\n1000\n1 500 1000 0 999 3 7 8 9\n"));
  ASSERT_EQ(std::system(("ppmtoppm < " + dir.file("plain.ppm") + " > " + dir.file("raw.ppm")).c_str()), 0);
  ASSERT_EQ(std::system(("pamtopam < " + dir.file("plain.ppm") + " > " + dir.file("x.pam")).c_str()), 0);
  // Checks that each tool wrote something that begins like PNM, so a failed tool shows up here
  // rather than as a decode failure further down.
  ASSERT_TRUE(testing::file_has_signature(dir.file("raw.ppm"), SourceFormat::Pnm));
  ASSERT_TRUE(testing::file_has_signature(dir.file("x.pam"), SourceFormat::Pnm));
  const auto plain = testing::decode_file(dir.file("plain.ppm"), SourceFormat::Pnm);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->layout, SampleLayout::Rgb16);
  for (const char* name : {"raw.ppm", "x.pam"}) {
    const auto image = testing::decode_file(dir.file(name), SourceFormat::Pnm);
    ASSERT_TRUE(image) << name;
    EXPECT_EQ(image->layout, SampleLayout::Rgb16) << name;
    EXPECT_EQ(testing::samples_of<unsigned>(*image), testing::samples_of<unsigned>(*plain)) << name;
  }
}

// Each file breaks one rule: a wrong magic, a raster or sample list shorter than the header asks
// for, a sample above maxval, a maxval of 0 or above 65535, no pixels, a number beyond 32 bits, or
// a PAM header whose fields are missing, do not agree with each other, or name a refused tuple
// type. A BLACKANDWHITE PAM is accepted only with maxval 1.
TEST(DecodePnm, MalformedFilesAreRefused) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> file;
  } cases[] = {
      {"empty", {}},
      {"a lone P", bytes_of("P")},
      {"P8", bytes_of("P8\n1 1\n255\n\1")},
      {"Q6", bytes_of("Q6\n1 1\n255\n\1\2\3")},
      {"one sample short", concat("P6\n2 1\n255\n", {1, 2, 3, 4, 5})},
      {"half a 16-bit sample", concat("P5\n1 1\n1000\n", {0x03})},
      {"above maxval", concat("P5\n1 1\n100\n", {101})},
      {"above maxval, 16-bit", concat("P5\n1 1\n1000\n", {0x03, 0xE9})},
      {"above maxval, ASCII", bytes_of("P2\n2 1\n3\n0 4\n")},
      {"one sample short, ASCII", bytes_of("P2\n2 1\n3\n0\n")},
      {"not a number", bytes_of("P2\n2 1\n3\n0 x\n")},
      {"not a bit", bytes_of("P1\n2 1\n0 2\n")},
      {"maxval 0", bytes_of("P5\n1 1\n0\n\0")},
      {"maxval too large", bytes_of("P5\n1 1\n65536\n\0\0")},
      {"no pixels", bytes_of("P5\n0 1\n255\n")},
      {"no separator, no raster", bytes_of("P5\n1 1\n255")},
      {"width beyond 32 bits", bytes_of("P5\n99999999999 1\n255\n\0")},
      {"sample beyond 32 bits", bytes_of("P2\n1 1\n255\n99999999999\n")},
      {"PAM without ENDHDR", concat("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n", {1, 2, 3})},
      {"PAM depth against its tuple type",
       concat("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", {1, 2, 3, 4})},
      {"PAM of CMYK", concat("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n", {1, 2, 3, 4})},
      {"PAM bitmap of maxval 255",
       concat("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\nENDHDR\n", {1})},
      {"PAM without depth", concat("P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 255\nENDHDR\n", {1})},
      {"PAM of depth 5", concat("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n", {1, 2, 3, 4, 5})},
      {"PAM width not a number", concat("P7\nWIDTH x\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", {1})},
      {"PAM header line of 300 bytes", bytes_of("P7\n" + std::string(300, 'W') + "\n")},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_bytes(c.file, SourceFormat::Pnm)) << c.name;
}

// A 2 × 1 Rgb8 picture holds 6 bytes of samples. A budget of 6 decodes and 5 is refused, so
// nothing beyond the samples is charged against it.
TEST(DecodePnm, SamplesAreChargedAgainstTheBudgetExactly) {
  const auto file = concat("P6\n2 1\n255\n", {1, 2, 3, 4, 5, 6});
  EXPECT_TRUE(decode_bytes(file, SourceFormat::Pnm, 6));
  EXPECT_FALSE(decode_bytes(file, SourceFormat::Pnm, 5));
}

// Each header is followed by only 8 raster bytes and decoded in a child with a small address
// space, with the header's length as the third argument. Each must end as Refused. For the last
// header, 16384 × 10922 × 3 is 536,838,144 bytes, which is just under 512 MiB, yet the file
// carries 8 bytes of raster.
TEST(DecodePnm, HugeHeaderIsRefusedWithoutAllocating) {
  const std::string headers[] = {
      "P6\n100000 100000\n255\n",
      "P7\nWIDTH 16384\nHEIGHT 16384\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
      "P5\n4294967295 4294967295\n65535\n",
      "P1\n100000 100000\n",
      // Within the budget, but far more samples than the file can hold.
      "P2\n20000 20000\n255\n",
      "P4\n65536 65536\n",
      "P6\n16384 10922\n255\n",
  };
  for (const auto& header : headers) {
    EXPECT_EQ(testing::decode_with_small_address_space(concat(header, {0, 1, 0, 1, 0, 1, 0, 1}), SourceFormat::Pnm,
                                                       header.size()),
              testing::LimitedDecode::Refused)
        << header;
  }
}

}  // namespace
}  // namespace glimbra::imaging
