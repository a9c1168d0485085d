/*
 * Builds farbfeld files in memory and decodes them through decode_bytes, checking the result, the
 * exact budget charge, refusal of malformed files, and refusal of huge headers in a limited
 * address space. The helper writes the 8-byte magic, a big-endian 32-bit width and height, then
 * one big-endian 16-bit value per sample.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/byte_order.hpp"
#include "support/decoding.hpp"

namespace glimbra::imaging {
namespace {

using testing::decode_bytes;
using testing::LimitedDecode;

// The result is the 16-byte header plus two bytes per sample; the sample count is not checked
// against width × height, so tests can write headers that promise more pixels than follow.
std::vector<std::uint8_t> farbfeld(std::uint32_t width, std::uint32_t height, const std::vector<std::uint16_t>& samples) {
  std::vector<std::uint8_t> bytes(16 + samples.size() * 2);
  std::memcpy(bytes.data(), "farbfeld", 8);
  store_be32(bytes.data() + 8, width);
  store_be32(bytes.data() + 12, height);
  for (std::size_t i = 0; i < samples.size(); ++i) store_be16(bytes.data() + 16 + 2 * i, samples[i]);
  return bytes;
}

// Four RGBA pixels of four samples each, mixing 0, 0xFFFF and values whose two bytes differ, so
// that swapped or misordered bytes would change the decoded numbers.
const std::vector<std::uint16_t> kTwoByTwo = {
    0x0102, 0xFFFF, 0x0000, 0x8000,  // top left
    0x1234, 0x5678, 0x9ABC, 0xDEF0,  // top right
    0x0001, 0x0100, 0xFF00, 0x00FF,  // bottom left
    0xFFFF, 0xFFFF, 0xFFFF, 0x0000,  // bottom right
};

TEST(DecodeFarbfeld, BigEndianSamplesBecomeRgba16) {
  const auto image = decode_bytes(farbfeld(2, 2, kTwoByTwo), SourceFormat::Farbfeld);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 2u);
  EXPECT_EQ(image->layout, SampleLayout::Rgba16);
  // Equality with the written values shows the big-endian samples come out in host order, unscaled
  // and in file order.
  EXPECT_EQ(testing::samples_of<std::uint16_t>(*image), kTwoByTwo);
}

TEST(DecodeFarbfeld, SamplesAreChargedAgainstTheBudgetExactly) {
  const auto bytes = farbfeld(2, 2, kTwoByTwo);
  // 2 × 2 pixels × 4 channels × 2 bytes = 32 bytes: a budget of exactly 32 decodes and one byte
  // less is refused.
  EXPECT_TRUE(decode_bytes(bytes, SourceFormat::Farbfeld, 32));
  EXPECT_FALSE(decode_bytes(bytes, SourceFormat::Farbfeld, 31));
}

TEST(DecodeFarbfeld, MalformedFilesAreRefused) {
  auto bytes = farbfeld(2, 2, kTwoByTwo);
  // The full file is 16 + 32 = 48 bytes, so this keeps 47 and leaves the last sample incomplete.
  const std::vector<std::uint8_t> short_by_one(bytes.begin(), bytes.end() - 1);
  auto wrong_magic = bytes;
  wrong_magic[0] = 'F';
  const struct {
    const char* name;
    std::vector<std::uint8_t> file;
  } cases[] = {
      {"empty", {}},
      {"magic cut short", {'f', 'a', 'r', 'b'}},
      {"header cut short", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 15)},
      {"one byte short", short_by_one},
      {"wrong magic", wrong_magic},
      {"no width", farbfeld(0, 2, {})},
      {"no height", farbfeld(2, 0, {})},
  };
  // The case name is streamed into each failure so that the refused-or-not report points at one
  // case.
  for (const auto& c : cases) EXPECT_FALSE(decode_bytes(c.file, SourceFormat::Farbfeld)) << c.name;
}

TEST(DecodeFarbfeld, HugeHeaderIsRefusedWithoutAllocating) {
  // 16384 × 8192 × 8 bytes is twice the budget; 8192 × 8192 is exactly the
  // budget, passes the charge and must then fail on the missing samples.
  EXPECT_EQ(testing::decode_with_small_address_space(farbfeld(16384, 8192, {1, 2, 3, 4}), SourceFormat::Farbfeld, 16),
            LimitedDecode::Refused);
  EXPECT_EQ(testing::decode_with_small_address_space(farbfeld(8192, 8192, {1, 2, 3, 4}), SourceFormat::Farbfeld, 16),
            LimitedDecode::Refused);
  // (2^32 − 1)² × 8 bytes is beyond 2^64, so this case is refused only if the size reckoning does
  // not wrap to a small charge.
  EXPECT_EQ(testing::decode_with_small_address_space(farbfeld(0xFFFFFFFF, 0xFFFFFFFF, {}), SourceFormat::Farbfeld, 16),
            LimitedDecode::Refused);
}

}  // namespace
}  // namespace glimbra::imaging
