// The bounds that conversions plan their memory by, held against what the
// resize and the writers really map: each runs in a child whose address space
// may grow by the bound and a small margin for the allocator's rounding (a
// buffer of 8 MiB or more starts on a 2 MiB boundary), so a bound that falls
// short ends the child or fails the work. Shapes are chosen where the working
// memory, not the result, is the larger part.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>

#include "imaging/encoder_memory.hpp"
#include "imaging/jpeg_writer.hpp"
#include "imaging/output_file.hpp"
#include "imaging/png_writer.hpp"
#include "imaging/resample.hpp"
#include "imaging/webp_writer.hpp"
#include "support/address_space.hpp"
#include "support/fixtures.hpp"

namespace glimbra::imaging {
namespace {

constexpr std::uint64_t kAllocatorMargin = std::uint64_t{8} << 20;

DecodedImage noise(std::uint32_t width, std::uint32_t height, SampleLayout layout) {
  DecodedImage image = testing::make_image(width, height, layout);
  std::mt19937 random(width * 31 + height);
  auto* bytes = image.samples.as<std::uint8_t>();
  for (std::size_t i = 0; i < image.samples.size(); ++i) bytes[i] = static_cast<std::uint8_t>(random());
  return image;
}

TEST(WorkingMemory, TheResizesBoundCoversWhatItHolds) {
  struct Case {
    std::uint32_t width, height;
    SampleLayout layout;
    std::uint32_t x, y, crop_width, crop_height, to_width, to_height;
  };
  const Case cases[] = {
      {60000, 8, SampleLayout::Rgba8, 0, 0, 60000, 8, 7, 3},           // long windows across many strips
      {64, 200000, SampleLayout::Grey8, 0, 0, 64, 200000, 64, 3},      // windows longer than a chunk, a deep ring
      {40000, 6, SampleLayout::Rgb16, 0, 0, 40000, 6, 39000, 5},       // many columns carried over a strip's edge
      {8, 8, SampleLayout::RgbaF32, 0, 0, 8, 8, 1500, 1500},           // the result alone
      {3000, 2000, SampleLayout::Rgb8, 500, 0, 2000, 2000, 568, 792},  // the crop of "cover"
  };
  for (const auto& c : cases) {
    const DecodedImage source = testing::make_image(c.width, c.height, c.layout);
    for (const bool rows : {false, true}) {
      if (rows && !RowResize::takes(c.width, c.height, c.x, c.y, c.crop_width, c.crop_height, c.to_width,
                                    c.to_height)) {
        continue;
      }
      const std::uint64_t bound = resize_working_bytes(c.width, c.height, c.layout, c.x, c.y, c.crop_width,
                                                       c.crop_height, c.to_width, c.to_height, rows);
      const int code = testing::run_with_small_address_space(
          [&] {
            if (!rows) {
              return resize_cropped(source, c.x, c.y, c.crop_width, c.crop_height, c.to_width, c.to_height) ? 0 : 1;
            }
            auto resize = RowResize::start(c.width, c.height, c.layout, c.x, c.y, c.crop_width, c.crop_height,
                                           c.to_width, c.to_height);
            if (!resize) return 1;
            for (std::uint32_t y = 0; y < c.height; ++y) {
              std::memcpy(resize->row(y), source.row(y), source.row_bytes());
              resize->row_written(y);
            }
            return resize->finish() ? 0 : 1;
          },
          bound + kAllocatorMargin);
      EXPECT_EQ(code, 0) << c.width << " × " << c.height << " to " << c.to_width << " × " << c.to_height
                         << (rows ? " by rows" : " whole") << ", bound " << bound;
    }
  }
}

TEST(WorkingMemory, TheWritersBoundsCoverWhatTheyHoldWithTheFilesBytes) {
  // Noise compresses worst, and for WebP at quality 100 it took the most.
  struct Case {
    std::uint32_t width, height;
    SampleLayout layout;
  };
  const Case cases[] = {
      {1024, 1024, SampleLayout::Rgb8},
      {1024, 1024, SampleLayout::Rgba8},
      {4000, 300, SampleLayout::Grey16},
      {262144, 2, SampleLayout::Rgb8},
  };
  for (const auto& c : cases) {
    const DecodedImage picture = noise(c.width, c.height, c.layout);
    const auto png = [&] {
      EncodedBytes file;
      return encode_png(picture, file);
    };
    const auto jpeg = [&] {
      EncodedBytes file;
      return encode_jpeg(picture, file);
    };
    const auto webp = [&] { return encode_webp(picture, 100).has_value(); };
    struct Writer {
      const char* name;
      bool accepts;
      std::uint64_t bound;
      std::function<bool()> encode;
    };
    const Writer writers[] = {
        {"PNG", png_accepts(picture), png_encoding_bytes(c.layout, c.width, c.height), png},
        {"JPEG", jpeg_accepts(picture), jpeg_encoding_bytes(c.layout, c.width, c.height), jpeg},
        {"WebP", webp_accepts_shape(c.width, c.height, 100), webp_encoding_bytes(c.layout, c.width, c.height), webp},
    };
    for (const auto& writer : writers) {
      if (!writer.accepts) continue;
      const int code = testing::run_with_small_address_space([&] { return writer.encode() ? 0 : 1; },
                                                             writer.bound + kAllocatorMargin);
      EXPECT_EQ(code, 0) << writer.name << " of " << c.width << " × " << c.height << ", bound " << writer.bound;
    }
  }
}

}  // namespace
}  // namespace glimbra::imaging
