// Fixtures are written with OpenEXR's own RGBA writers.
#include <ImfHeader.h>
#include <ImfRgbaFile.h>
#include <ImfTiledRgbaFile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "imaging/byte_order.hpp"
#include "support/decode_harness.hpp"

namespace glimbra::imaging {
namespace {

// Values a half holds exactly, out of 0…1 on both sides included.
constexpr float kValues[] = {0.0f, 0.25f, 1.0f, 2.5f, -0.5f, 1000.0f, 65504.0f, 0.125f, 3.0f, -2.0f, 0.75f};

std::vector<Imf::Rgba> test_pixels(int width, int height) {
  std::vector<Imf::Rgba> pixels;
  for (int i = 0; i < width * height; ++i) {
    pixels.emplace_back(kValues[i % 11], kValues[(i + 3) % 11], kValues[(i + 7) % 11], kValues[(i * 5) % 11]);
  }
  return pixels;
}

struct Spec {
  const char* name;
  Imf::RgbaChannels channels;
  Imf::Compression compression = Imf::ZIP_COMPRESSION;
  bool tiled = false;
  Imath::Box2i data{{0, 0}, {6, 4}};
};

std::string write_exr(const testing::TempDir& dir, const Spec& spec, const std::vector<Imf::Rgba>& pixels) {
  const std::string path = dir.file(std::string(spec.name) + ".exr");
  const Imath::Box2i& box = spec.data;
  const int width = box.max.x - box.min.x + 1;
  Imf::Header header(Imath::Box2i({0, 0}, {9, 9}), box);
  header.compression() = spec.compression;
  const Imf::Rgba* base = pixels.data() - box.min.x - static_cast<std::ptrdiff_t>(box.min.y) * width;
  if (spec.tiled) {
    Imf::TiledRgbaOutputFile file(path.c_str(), header, spec.channels, 4, 4, Imf::ONE_LEVEL);
    file.setFrameBuffer(base, 1, width);
    file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
  } else {
    Imf::RgbaOutputFile file(path.c_str(), header, spec.channels);
    file.setFrameBuffer(base, 1, width);
    file.writePixels(box.max.y - box.min.y + 1);
  }
  return path;
}

TEST(DecodeExr, HalfSamplesWidenToFloatUnclipped) {
  const Spec specs[] = {
      {"rgb-zip", Imf::WRITE_RGB},
      {"rgba-piz", Imf::WRITE_RGBA, Imf::PIZ_COMPRESSION},
      {"rgba-none-offset-window", Imf::WRITE_RGBA, Imf::NO_COMPRESSION, false, {{3, 4}, {7, 6}}},
      {"rgb-tiled", Imf::WRITE_RGB, Imf::ZIP_COMPRESSION, true, {{0, 0}, {8, 6}}},
      {"rgba-tiled-negative-origin", Imf::WRITE_RGBA, Imf::RLE_COMPRESSION, true, {{-2, -3}, {4, 1}}},
  };
  testing::TempDir dir;
  for (const auto& spec : specs) {
    const auto width = static_cast<std::uint32_t>(spec.data.max.x - spec.data.min.x + 1);
    const auto height = static_cast<std::uint32_t>(spec.data.max.y - spec.data.min.y + 1);
    const auto pixels = test_pixels(static_cast<int>(width), static_cast<int>(height));
    const auto image = testing::decode_path(write_exr(dir, spec, pixels), decode_exr);
    ASSERT_TRUE(image) << spec.name;
    const bool alpha = (spec.channels & Imf::WRITE_A) != 0;
    EXPECT_EQ(image->layout, alpha ? SampleLayout::RgbaF32 : SampleLayout::RgbF32) << spec.name;
    EXPECT_EQ(image->width, width) << spec.name;
    EXPECT_EQ(image->height, height) << spec.name;
    std::vector<float> expected;
    for (const auto& p : pixels) {
      expected.insert(expected.end(), {float(p.r), float(p.g), float(p.b)});
      if (alpha) expected.push_back(float(p.a));
    }
    ASSERT_EQ(image->samples.size(), expected.size() * sizeof(float)) << spec.name;
    const auto* got = image->samples.as<float>();
    EXPECT_EQ(std::vector<float>(got, got + expected.size()), expected) << spec.name;
    EXPECT_GT(*std::max_element(got, got + expected.size()), 1.0f) << spec.name;
  }
}

TEST(DecodeExr, LuminanceBecomesGreyRgb) {
  testing::TempDir dir;
  auto pixels = test_pixels(7, 5);
  // A grey picture survives the luma round trip; negative luminance does not.
  for (auto& p : pixels) p.g = p.b = p.r = std::abs(float(p.r));
  const auto image = testing::decode_path(write_exr(dir, {"luminance", Imf::WRITE_Y}, pixels), decode_exr);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->layout, SampleLayout::RgbF32);
  const auto* got = image->samples.as<float>();
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    EXPECT_NEAR(got[3 * i], float(pixels[i].r), std::abs(float(pixels[i].r)) * 1e-3f) << i;
    EXPECT_EQ(got[3 * i], got[3 * i + 1]) << i;
    EXPECT_EQ(got[3 * i], got[3 * i + 2]) << i;
  }
}

TEST(DecodeExr, ATightBudgetReadsFewerRowsAtATime) {
  testing::TempDir dir;
  const std::string path = write_exr(dir, {"rgb", Imf::WRITE_RGB}, test_pixels(7, 5));
  const auto full = testing::decode_path(path, decode_exr);
  ASSERT_TRUE(full);
  // The least budget that decodes holds the samples (7 × 5 × 12 bytes), the
  // library's working memory and a band of one row of 7 half RGBA pixels.
  std::uint64_t low = 7 * 5 * 12, high = kDecodeBudgetBytes;
  while (low + 1 < high) {
    const std::uint64_t middle = low + (high - low) / 2;
    (testing::decode_path(path, decode_exr, middle) ? high : low) = middle;
  }
  EXPECT_GT(high, 7u * 5 * 12 + 7 * 8);
  const auto tight = testing::decode_path(path, decode_exr, high);
  ASSERT_TRUE(tight);
  EXPECT_EQ(std::memcmp(full->samples.data(), tight->samples.data(), full->samples.size()), 0);
  EXPECT_FALSE(testing::decode_path(path, decode_exr, high - 1));
}

// Rewrites the data window of a file the library wrote.
std::vector<std::uint8_t> with_data_window(std::vector<std::uint8_t> bytes, std::int32_t max_x, std::int32_t max_y) {
  static const char kName[] = "dataWindow\0box2i";
  const auto at = std::search(bytes.begin(), bytes.end(), kName, kName + sizeof kName);
  EXPECT_NE(at, bytes.end());
  std::uint8_t* box = &*at + sizeof kName + 4;
  for (int i = 0; i < 2; ++i) {
    const auto v = static_cast<std::uint32_t>(i == 0 ? max_x : max_y);
    for (int b = 0; b < 4; ++b) box[8 + 4 * i + b] = static_cast<std::uint8_t>(v >> (8 * b));
  }
  return bytes;
}

TEST(DecodeExr, MalformedFilesAreRefused) {
  testing::TempDir dir;
  const auto good = testing::read_file(write_exr(dir, {"good", Imf::WRITE_RGBA}, test_pixels(7, 5)));
  ASSERT_TRUE(testing::decode_bytes(good, decode_exr));
  auto wrong_magic = good;
  wrong_magic[0] = 0x77;
  const std::vector<std::vector<std::uint8_t>> cases = {
      {},
      {0x76, 0x2F, 0x31, 0x01},
      {good.begin(), good.end() - 10},
      {good.begin(), good.begin() + static_cast<long>(good.size() / 2)},
      wrong_magic,
      with_data_window(good, -5, 4),  // max left of min
      with_data_window(good, 6, 40),  // more lines than the file holds
      testing::bytes_of("v/1\x01 and then nothing that is an EXR header"),
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_FALSE(testing::decode_bytes(cases[i], decode_exr)) << "case " << i;
  }
}

// Puts an attribute of an unknown type, declaring `size` bytes of value,
// right after the data window.
std::vector<std::uint8_t> with_opaque_attribute(std::vector<std::uint8_t> bytes, std::uint32_t size) {
  static const char kAttribute[] = "junk\0opaque";
  std::vector<std::uint8_t> attribute(kAttribute, kAttribute + sizeof kAttribute);
  for (int b = 0; b < 4; ++b) attribute.push_back(static_cast<std::uint8_t>(size >> (8 * b)));
  static const char kName[] = "dataWindow\0box2i";
  const auto at = std::search(bytes.begin(), bytes.end(), kName, kName + sizeof kName);
  EXPECT_NE(at, bytes.end());
  bytes.insert(at + sizeof kName + 4 + 16, attribute.begin(), attribute.end());
  return bytes;
}

TEST(DecodeExr, HugeHeaderIsRefusedWithoutAllocating) {
  testing::TempDir dir;
  const auto rgb = testing::read_file(write_exr(dir, {"rgb", Imf::WRITE_RGB}, test_pixels(7, 5)));
  const auto one_line_chunks =
      testing::read_file(write_exr(dir, {"rgb-none", Imf::WRITE_RGB, Imf::NO_COMPRESSION}, test_pixels(7, 5)));
  const auto rgba = testing::read_file(write_exr(dir, {"rgba", Imf::WRITE_RGBA}, test_pixels(7, 5)));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
  };
  const Case cases[] = {
      {"100000 x 100000", with_data_window(rgb, 99999, 99999)},
      {"2^31 x 2^31", with_data_window(rgb, 0x7FFFFFFF, 0x7FFFFFFF)},
      // 432 MB as RgbF32, 576 MB as RgbaF32: only the channel list refuses it.
      {"6000 x 6000 with alpha", with_data_window(rgba, 5999, 5999)},
      // Fits the budget, but the offset table alone would be 320 MB.
      {"1 x 40000000, a chunk a line", with_data_window(one_line_chunks, 0, 39999999)},
      {"an attribute of 1.8 GB", with_opaque_attribute(rgb, 0x70000000)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::decode_bytes_with_small_address_space(c.file, decode_exr, c.file.size()),
              testing::LimitedDecode::Refused)
        << c.name;
  }
}

}  // namespace
}  // namespace glimbra::imaging
