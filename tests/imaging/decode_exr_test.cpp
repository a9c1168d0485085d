// Fixtures are written with OpenEXR's own writers: the RGBA ones for half
// pictures and luminance, the general ones for FLOAT and UINT channels.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfRgbaFile.h>
#include <ImfTiledOutputFile.h>
#include <ImfTiledRgbaFile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "imaging/byte_order.hpp"
#include "support/decoding.hpp"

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

// A file written through the library's RGBA interface: which of R, G, B, A
// and Y it holds, how it is compressed and stored, and its data window.
struct RgbaFile {
  const char* name;
  Imf::RgbaChannels channels;
  Imf::Compression compression = Imf::ZIP_COMPRESSION;
  bool tiled = false;
  Imath::Box2i data{{0, 0}, {6, 4}};
};

std::string write_exr(const testing::TempDir& dir, const RgbaFile& exr, const std::vector<Imf::Rgba>& pixels) {
  const std::string path = dir.file(std::string(exr.name) + ".exr");
  const Imath::Box2i& box = exr.data;
  const int width = box.max.x - box.min.x + 1;
  Imf::Header header(Imath::Box2i({0, 0}, {9, 9}), box);
  header.compression() = exr.compression;
  const Imf::Rgba* base = pixels.data() - box.min.x - static_cast<std::ptrdiff_t>(box.min.y) * width;
  if (exr.tiled) {
    Imf::TiledRgbaOutputFile file(path.c_str(), header, exr.channels, 4, 4, Imf::ONE_LEVEL);
    file.setFrameBuffer(base, 1, width);
    file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
  } else {
    Imf::RgbaOutputFile file(path.c_str(), header, exr.channels);
    file.setFrameBuffer(base, 1, width);
    file.writePixels(box.max.y - box.min.y + 1);
  }
  return path;
}

TEST(DecodeExr, HalfSamplesWidenToFloatUnclipped) {
  const RgbaFile files[] = {
      {"rgb-zip", Imf::WRITE_RGB},
      {"rgba-piz", Imf::WRITE_RGBA, Imf::PIZ_COMPRESSION},
      {"rgba-none-offset-window", Imf::WRITE_RGBA, Imf::NO_COMPRESSION, false, {{3, 4}, {7, 6}}},
      {"rgb-tiled", Imf::WRITE_RGB, Imf::ZIP_COMPRESSION, true, {{0, 0}, {8, 6}}},
      {"rgba-tiled-negative-origin", Imf::WRITE_RGBA, Imf::RLE_COMPRESSION, true, {{-2, -3}, {4, 1}}},
  };
  testing::TempDir dir;
  for (const auto& exr : files) {
    const auto width = static_cast<std::uint32_t>(exr.data.max.x - exr.data.min.x + 1);
    const auto height = static_cast<std::uint32_t>(exr.data.max.y - exr.data.min.y + 1);
    const auto pixels = test_pixels(static_cast<int>(width), static_cast<int>(height));
    const auto image = testing::decode_file(write_exr(dir, exr, pixels), SourceFormat::OpenExr);
    ASSERT_TRUE(image) << exr.name;
    const bool alpha = (exr.channels & Imf::WRITE_A) != 0;
    EXPECT_EQ(image->layout, alpha ? SampleLayout::RgbaF32 : SampleLayout::RgbF32) << exr.name;
    EXPECT_EQ(image->width, width) << exr.name;
    EXPECT_EQ(image->height, height) << exr.name;
    std::vector<float> expected;
    for (const auto& p : pixels) {
      expected.insert(expected.end(), {float(p.r), float(p.g), float(p.b)});
      if (alpha) expected.push_back(float(p.a));
    }
    ASSERT_EQ(image->samples.size(), expected.size() * sizeof(float)) << exr.name;
    const auto* got = image->samples.as<float>();
    EXPECT_EQ(std::vector<float>(got, got + expected.size()), expected) << exr.name;
    EXPECT_GT(*std::max_element(got, got + expected.size()), 1.0f) << exr.name;
  }
}

TEST(DecodeExr, LuminanceBecomesGreyRgb) {
  testing::TempDir dir;
  auto pixels = test_pixels(7, 5);
  // A grey picture survives the luma round trip; negative luminance does not.
  for (auto& p : pixels) p.g = p.b = p.r = std::abs(float(p.r));
  const auto image =
      testing::decode_file(write_exr(dir, {"luminance", Imf::WRITE_Y}, pixels), SourceFormat::OpenExr);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->layout, SampleLayout::RgbF32);
  const auto* got = image->samples.as<float>();
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    EXPECT_NEAR(got[3 * i], float(pixels[i].r), std::abs(float(pixels[i].r)) * 1e-3f) << i;
    EXPECT_EQ(got[3 * i], got[3 * i + 1]) << i;
    EXPECT_EQ(got[3 * i], got[3 * i + 2]) << i;
  }
}

// Channels of any type, written by the library's general writers: each
// channel gets its own samples, and the test knows what each should decode to.
struct Channel {
  const char* name;
  Imf::PixelType type;
};

struct ChannelFile {
  const char* name;
  std::vector<Channel> channels;
  Imath::Box2i data{{0, 0}, {4, 2}};
  bool tiled = false;
};

// Float samples no half holds (1e6 overflows it, 0.1234567 rounds in it) and
// whole numbers beyond the half range for UINT channels.
constexpr float kFloatValues[] = {1e6f, 0.1234567f, -3.25e-7f, 3.0e38f, 1.0f, -1e6f, 0.0f};
constexpr std::uint32_t kUintValues[] = {0, 1, 70000, 16777217, 4294967295u};

std::uint32_t uint_value(std::size_t pixel, std::size_t index) {
  return kUintValues[(pixel + index * 3) % std::size(kUintValues)];
}

// What channel `index` stores for `pixel`, as the decoder should give it.
float stored_value(const Channel& channel, std::size_t pixel, std::size_t index) {
  const std::size_t i = pixel + index * 3;
  switch (channel.type) {
    case Imf::FLOAT: return kFloatValues[i % std::size(kFloatValues)];
    case Imf::HALF: return kValues[i % std::size(kValues)];
    default: return static_cast<float>(uint_value(pixel, index));
  }
}

// Writes the file and returns the samples it should decode to, in the
// picture's channel order (R, G, B, then A when the file has one).
std::vector<float> write_channels(const std::string& path, const ChannelFile& channel_file) {
  const Imath::Box2i& box = channel_file.data;
  const std::size_t width = box.max.x - box.min.x + 1, height = box.max.y - box.min.y + 1;
  const std::size_t count = width * height;
  Imf::Header header(Imath::Box2i({-4, -4}, {9, 9}), box);
  header.compression() = Imf::ZIP_COMPRESSION;
  if (channel_file.tiled) header.setTileDescription(Imf::TileDescription(2, 2, Imf::ONE_LEVEL));
  std::vector<std::vector<std::uint32_t>> storage;  // 4 bytes a sample, halves in the low two
  Imf::FrameBuffer frame;
  for (std::size_t c = 0; c < channel_file.channels.size(); ++c) {
    const Channel& channel = channel_file.channels[c];
    header.channels().insert(channel.name, Imf::Channel(channel.type));
    auto& samples = storage.emplace_back(count);
    for (std::size_t p = 0; p < count; ++p) {
      const float value = stored_value(channel, p, c);
      if (channel.type == Imf::FLOAT) {
        std::memcpy(&samples[p], &value, 4);
      } else if (channel.type == Imf::HALF) {
        const half h(value);
        std::memcpy(&samples[p], &h, 2);
      } else {
        samples[p] = uint_value(p, c);
      }
    }
    frame.insert(channel.name, Imf::Slice::Make(channel.type, samples.data(), box, 4, 4 * width));
  }
  if (channel_file.tiled) {
    Imf::TiledOutputFile file(path.c_str(), header);
    file.setFrameBuffer(frame);
    file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
  } else {
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(frame);
    file.writePixels(static_cast<int>(height));
  }

  const auto find = [&](std::string_view name) -> int {
    for (std::size_t c = 0; c < channel_file.channels.size(); ++c) {
      if (channel_file.channels[c].name == name) return static_cast<int>(c);
    }
    return -1;
  };
  std::vector<float> expected;
  for (std::size_t p = 0; p < count; ++p) {
    for (const char* name : {"R", "G", "B", "A"}) {
      const int c = find(name);
      if (c < 0 && std::string_view(name) == "A") continue;
      // A missing colour channel reads as 0, as the RGBA interface fills it.
      expected.push_back(c < 0 ? 0.0f : stored_value(channel_file.channels[c], p, c));
    }
  }
  return expected;
}

TEST(DecodeExr, EveryChannelTypeReadsAsFloatWithoutGoingThroughHalf) {
  const ChannelFile files[] = {
      {"float-rgb", {{"R", Imf::FLOAT}, {"G", Imf::FLOAT}, {"B", Imf::FLOAT}}},
      {"float-rgba-offset-window", {{"R", Imf::FLOAT}, {"G", Imf::FLOAT}, {"B", Imf::FLOAT}, {"A", Imf::FLOAT}},
       {{3, 4}, {7, 6}}},
      {"float-rgba-tiled-negative-origin",
       {{"R", Imf::FLOAT}, {"G", Imf::FLOAT}, {"B", Imf::FLOAT}, {"A", Imf::FLOAT}}, {{-3, -2}, {1, 2}}, true},
      {"mixed", {{"R", Imf::FLOAT}, {"G", Imf::HALF}, {"B", Imf::UINT}, {"A", Imf::HALF}}},
      {"half-rgb", {{"R", Imf::HALF}, {"G", Imf::HALF}, {"B", Imf::HALF}}},
      {"uint-rgba", {{"R", Imf::UINT}, {"G", Imf::UINT}, {"B", Imf::UINT}, {"A", Imf::UINT}}},
      {"float-red-and-green-only", {{"R", Imf::FLOAT}, {"G", Imf::FLOAT}}},
  };
  testing::TempDir dir;
  for (const auto& channel_file : files) {
    const std::string path = dir.file(std::string(channel_file.name) + ".exr");
    const std::vector<float> expected = write_channels(path, channel_file);
    const auto image = testing::decode_file(path, SourceFormat::OpenExr);
    ASSERT_TRUE(image) << channel_file.name;
    const bool alpha = channel_file.channels.size() == 4;
    EXPECT_EQ(image->layout, alpha ? SampleLayout::RgbaF32 : SampleLayout::RgbF32) << channel_file.name;
    const Imath::Box2i& box = channel_file.data;
    EXPECT_EQ(image->width, static_cast<std::uint32_t>(box.max.x - box.min.x + 1)) << channel_file.name;
    EXPECT_EQ(image->height, static_cast<std::uint32_t>(box.max.y - box.min.y + 1)) << channel_file.name;
    ASSERT_EQ(image->samples.size(), expected.size() * sizeof(float)) << channel_file.name;
    const auto* got = image->samples.as<float>();
    EXPECT_EQ(std::vector<float>(got, got + expected.size()), expected) << channel_file.name;
  }
  // The red samples of the first two pixels, which a read through half made
  // infinity and 0.123474121.
  const auto image = testing::decode_file(dir.file("float-rgb.exr"), SourceFormat::OpenExr);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->samples.as<float>()[0], 1e6f);
  EXPECT_EQ(image->samples.as<float>()[3], 0.1234567f);
}

// The least budget with which a file decodes, found by halving.
std::uint64_t least_budget(const std::string& path) {
  std::uint64_t low = 0, high = kDecodeBudgetBytes;
  while (low + 1 < high) {
    const std::uint64_t middle = low + (high - low) / 2;
    (testing::decode_file(path, SourceFormat::OpenExr, middle) ? high : low) = middle;
  }
  return high;
}

TEST(DecodeExr, OnlyLuminanceFilesNeedARowBandBeyondTheSamples) {
  testing::TempDir dir;
  // RGB channels land in the picture itself: its samples, 7 × 5 × 12 bytes,
  // and the library's working memory are all it needs. Luminance comes
  // through half RGBA rows besides: at least one more row of 7 × 8 bytes.
  const std::string rgb = write_exr(dir, {"rgb", Imf::WRITE_RGB}, test_pixels(7, 5));
  const std::string grey = write_exr(dir, {"grey", Imf::WRITE_Y}, test_pixels(7, 5));
  const std::uint64_t rgb_least = least_budget(rgb), grey_least = least_budget(grey);
  EXPECT_GT(rgb_least, 7u * 5 * 12);
  EXPECT_GE(grey_least, rgb_least + 7 * 8);
  for (const auto& [path, least] : {std::pair{rgb, rgb_least}, std::pair{grey, grey_least}}) {
    const auto full = testing::decode_file(path, SourceFormat::OpenExr);
    const auto tight = testing::decode_file(path, SourceFormat::OpenExr, least);
    ASSERT_TRUE(full && tight) << path;
    EXPECT_EQ(std::memcmp(full->samples.data(), tight->samples.data(), full->samples.size()), 0) << path;
    EXPECT_FALSE(testing::decode_file(path, SourceFormat::OpenExr, least - 1)) << path;
  }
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
  ASSERT_TRUE(testing::decode_bytes(good, SourceFormat::OpenExr));
  auto wrong_magic = good;
  wrong_magic[0] = 0x77;
  const struct {
    const char* name;
    std::vector<std::uint8_t> file;
  } cases[] = {
      {"empty", {}},
      {"magic alone", {0x76, 0x2F, 0x31, 0x01}},
      {"last 10 bytes cut", {good.begin(), good.end() - 10}},
      {"cut in half", {good.begin(), good.begin() + static_cast<long>(good.size() / 2)}},
      {"wrong magic", wrong_magic},
      {"data window's right edge left of its left", with_data_window(good, -5, 4)},
      {"more lines than the file holds", with_data_window(good, 6, 40)},
      {"magic and text", testing::bytes_of("v/1\x01 and then nothing that is an EXR header")},
  };
  for (const auto& c : cases) EXPECT_FALSE(testing::decode_bytes(c.file, SourceFormat::OpenExr)) << c.name;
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
    EXPECT_EQ(testing::decode_with_small_address_space(c.file, SourceFormat::OpenExr, c.file.size()),
              testing::LimitedDecode::Refused)
        << c.name;
  }
}

}  // namespace
}  // namespace glimbra::imaging
