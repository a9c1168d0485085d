// The reference encoder in qoi.h makes the fixtures; the decoder under test
// is our own.
#define QOI_IMPLEMENTATION
#include <qoi.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "imaging/byte_order.hpp"
#include "support/decoding.hpp"

namespace glimbra::imaging {
namespace {

using testing::decode_bytes;

// A picture that makes the encoder use every chunk kind: long runs, colours
// seen before, small and medium steps, jumps, and changing alpha.
std::vector<std::uint8_t> test_pixels(unsigned width, unsigned height, unsigned channels) {
  // The first two rows keep one colour, 10, 20, 30 and opaque, which gives long runs. From row 2
  // on, a pixel's band is (x / 7 + y) % 4, so the bands are 7 columns wide and shift by one band
  // on each row.
  std::vector<std::uint8_t> pixels;
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      std::uint8_t p[4] = {10, 20, 30, 255};
      if (y >= 2) {
        const unsigned band = (x / 7 + y) % 4;
        if (band == 0) {  // small steps
          p[0] = static_cast<std::uint8_t>(x + y);
          p[1] = static_cast<std::uint8_t>(x + 2 * y);
          p[2] = static_cast<std::uint8_t>(x);
        } else if (band == 1) {  // medium steps
          p[0] = static_cast<std::uint8_t>(x * 9);
          p[1] = static_cast<std::uint8_t>(x * 11);
          p[2] = static_cast<std::uint8_t>(x * 13);
        } else if (band == 2) {  // jumps
          p[0] = static_cast<std::uint8_t>(x * 97 + y * 31);
          p[1] = static_cast<std::uint8_t>(x * 53);
          p[2] = static_cast<std::uint8_t>(y * 151 + x);
        } else {  // a few colours over and over
          p[0] = static_cast<std::uint8_t>((x % 3) * 100);
          p[1] = 7;
          p[2] = static_cast<std::uint8_t>((x % 2) * 200);
        }
        // Every fifth column gets an alpha of x × 17 (0 at x = 0, 85 at x = 5), so alpha changes
        // along the row while the other pixels stay opaque.
        p[3] = static_cast<std::uint8_t>(x % 5 == 0 ? x * 17 : 255);
      }
      // Only the first channels bytes of each pixel are kept, so a 3-channel picture drops alpha
      // and the same pattern serves both layouts.
      pixels.insert(pixels.end(), p, p + channels);
    }
  }
  return pixels;
}

std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& pixels, unsigned width, unsigned height,
                                 unsigned channels) {
  // qoi_encode returns a buffer from malloc with its length in size. Its bytes are copied into a
  // vector and the buffer is freed before returning.
  const qoi_desc desc{width, height, static_cast<unsigned char>(channels), QOI_SRGB};
  int size = 0;
  void* data = qoi_encode(pixels.data(), &desc, &size);
  EXPECT_NE(data, nullptr);
  std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
  std::free(data);
  return bytes;
}

// Covers both channel counts at 71 × 13, whose width is not a multiple of the 7-column bands, plus
// a single pixel and a wide, short picture. The decoded samples must equal the encoder's input
// byte for byte.
TEST(DecodeQoi, ReferenceEncodedFilesDecodeToTheirPixels) {
  struct Case {
    unsigned width, height, channels;
    SampleLayout layout;
  };
  for (const Case c : {Case{71, 13, 4, SampleLayout::Rgba8}, Case{71, 13, 3, SampleLayout::Rgb8},
                       Case{1, 1, 3, SampleLayout::Rgb8}, Case{200, 3, 4, SampleLayout::Rgba8}}) {
    const auto pixels = test_pixels(c.width, c.height, c.channels);
    const auto image = decode_bytes(encode(pixels, c.width, c.height, c.channels), SourceFormat::Qoi);
    ASSERT_TRUE(image) << c.width << "x" << c.height << "x" << c.channels;
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->layout, c.layout);
    // Sizes are asserted first, so the memcmp below never reads past either buffer.
    ASSERT_EQ(image->samples.size(), pixels.size());
    EXPECT_EQ(std::memcmp(image->samples.data(), pixels.data(), pixels.size()), 0);
  }
}

// Every case starts from one reference file that is shown to decode, so each refusal comes from
// the single change that case makes.
TEST(DecodeQoi, MalformedFilesAreRefused) {
  const auto good = encode(test_pixels(71, 13, 4), 71, 13, 4);
  ASSERT_TRUE(decode_bytes(good, SourceFormat::Qoi));
  // with replaces one byte of a copy. The 14-byte QOI header has the magic at 0, channels at 12
  // and colour space at 13, and the file ends in an 8-byte end marker.
  const auto with = [&](std::size_t at, std::uint8_t value) {
    auto bytes = good;
    bytes[at] = value;
    return bytes;
  };
  // sized writes the width and height big-endian at offsets 4 and 8, leaving the chunks as they
  // were. 72 × 13 then needs 13 more pixels than the chunks hold, and 70 × 13 leaves chunks where
  // the end marker should begin.
  const auto sized = [&](std::uint32_t width, std::uint32_t height) {
    auto bytes = good;
    store_be32(bytes.data() + 4, width);
    store_be32(bytes.data() + 8, height);
    return bytes;
  };
  const struct {
    const char* name;
    std::vector<std::uint8_t> file;
  } cases[] = {
      {"empty", {}},
      {"header cut short", {good.begin(), good.begin() + 13}},
      {"end marker cut short", {good.begin(), good.end() - 1}},
      {"no end marker", {good.begin(), good.end() - 8}},
      {"chunks cut short", {good.begin(), good.begin() + static_cast<long>(good.size() / 2)}},
      {"wrong magic", with(0, 'Q')},
      {"5 channels", with(12, 5)},
      {"colour space 2", with(13, 2)},
      {"no width", sized(0, 13)},
      {"no height", sized(71, 0)},
      {"more pixels than the chunks hold", sized(72, 13)},
      {"fewer pixels: the end marker is not where it belongs", sized(70, 13)},
      {"wrong end marker", with(good.size() - 1, 2)},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_bytes(c.file, SourceFormat::Qoi)) << c.name;
}

// A 5 × 3 Rgb8 picture is 45 sample bytes: a budget of 45 decodes and 44 is refused.
TEST(DecodeQoi, SamplesAreChargedAgainstTheBudgetExactly) {
  const auto file = encode(test_pixels(5, 3, 3), 5, 3, 3);
  EXPECT_TRUE(decode_bytes(file, SourceFormat::Qoi, 45));
  EXPECT_FALSE(decode_bytes(file, SourceFormat::Qoi, 44));
}

// The same 4 × 4 file is rewritten in place for each size, and the third argument, 14, is the QOI
// header's length. For 0xFFFFFFFF × 0xFFFFFFFF, the pixel count times 4 no longer fits in 64 bits.
TEST(DecodeQoi, HugeHeaderIsRefusedWithoutAllocating) {
  auto file = encode(test_pixels(4, 4, 4), 4, 4, 4);
  // 16384 × 16384 × 4 is twice the budget; 16384 × 8192 × 4 is exactly the
  // budget but needs far more chunks than the file holds.
  for (const auto& [width, height] : {std::pair{16384u, 16384u}, std::pair{16384u, 8192u},
                                     std::pair{0xFFFFFFFFu, 0xFFFFFFFFu}}) {
    store_be32(file.data() + 4, width);
    store_be32(file.data() + 8, height);
    EXPECT_EQ(testing::decode_with_small_address_space(file, SourceFormat::Qoi, 14), testing::LimitedDecode::Refused)
        << width << "x" << height;
  }
}

}  // namespace
}  // namespace glimbra::imaging
