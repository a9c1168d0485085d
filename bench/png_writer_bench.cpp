// The PNG writer on the pictures it meets: a 12-megapixel photo-like Rgb8
// picture ("none"), a 568 × 792 Rgba8 result (the default box), the same
// photo at 16 bits, and one row 16,777,216 pixels wide, where every working
// buffer of a row's size is far out of cache. `encode` is the whole file
// into a counting sink; `filter` the filter choice and the filtered rows
// alone, without the compression that follows them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <tuple>

#include "imaging/png_writer.hpp"

namespace {

using glimbra::imaging::DecodedImage;
using glimbra::imaging::SampleLayout;

// Gradients, soft waves and fine noise, so that every filter wins some rows.
DecodedImage make_picture(std::uint32_t width, std::uint32_t height, SampleLayout layout) {
  // An allocation failure aborts, because no benchmark can run without its picture.
  auto made = DecodedImage::allocate(width, height, layout);
  if (!made) std::abort();
  const unsigned channels = glimbra::imaging::channel_count(layout);
  // wide is true for 2-byte samples such as Rgb16, which take the 16-bit branch below.
  const bool wide = glimbra::imaging::bytes_per_sample(layout) == 2;
  std::uint32_t noise = 1;
  for (std::uint32_t y = 0; y < height; ++y) {
    auto* row = made->row(y);
    for (std::uint32_t x = 0; x < width; ++x) {
      noise = noise * 1103515245u + 12345u;
      // The same linear congruential step as the grain: 0 to 12, shifted to -6 to +6.
      const double texture = static_cast<double>((noise >> 16) % 13) - 6.0;
      const double fx = static_cast<double>(x) / width;
      const double fy = static_cast<double>(y) / height;
      for (unsigned c = 0; c < channels; ++c) {
        // The fourth channel, present only in four-channel layouts, falls from 255 at the left
        // edge toward 195 at the right. Channel 1 follows fy and the other channels follow fx,
        // each with its own wave phase c.
        double v = c == 3 ? 255.0 - 60.0 * fx
                          : 40 + 150 * (c == 1 ? fy : fx) + 30 * std::sin(x * 0.02 + y * 0.013 + c) + texture;
        v = v < 0 ? 0 : v > 255 ? 255 : v;
        const std::size_t at = static_cast<std::size_t>(x) * channels + c;
        if (wide) {
          // Multiplying by 257 maps 0–255 onto 0–65,535, and noise >> 24 adds 0 to 255 of low-byte
          // detail. v = 100 gives 25,700 plus that detail, while v = 255 is capped at 65,535.
          reinterpret_cast<std::uint16_t*>(row)[at] = static_cast<std::uint16_t>(std::min(v * 257.0 + (noise >> 24), 65535.0));
        } else {
          reinterpret_cast<std::uint8_t*>(row)[at] = static_cast<std::uint8_t>(v);
        }
      }
    }
  }
  return std::move(*made);
}

// One picture is kept per width, height and layout, built on first request. BM_Encode and
// BM_Filter of a case share it, and no building is timed. std::map keeps the returned reference
// valid when later cases are inserted.
const DecodedImage& picture(std::uint32_t width, std::uint32_t height, SampleLayout layout) {
  static std::map<std::tuple<std::uint32_t, std::uint32_t, SampleLayout>, DecodedImage> made;
  // try_emplace inserts a default DecodedImage only when the key is new; fresh then says the entry
  // still needs filling.
  auto [at, fresh] = made.try_emplace({width, height, layout});
  if (fresh) at->second = make_picture(width, height, layout);
  return at->second;
}

class CountingSink final : public glimbra::imaging::ByteSink {
 public:
  bool write(const void*, std::size_t size) override {
    bytes += size;
    return true;
  }
  std::size_t bytes = 0;
};

// The rate is image.samples.size() divided by 1e6, multiplied by the number of iterations and
// divided by the elapsed time.
void set_counters(benchmark::State& state, const DecodedImage& image) {
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(image.samples.size()) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Encode(benchmark::State& state, std::uint32_t width, std::uint32_t height, SampleLayout layout) {
  const DecodedImage& image = picture(width, height, layout);
  std::size_t file_bytes = 0;
  for (auto _ : state) {
    CountingSink sink;
    // A new sink on each iteration means bytes holds one file's size.
    if (!glimbra::imaging::encode_png(image, sink)) state.SkipWithError("encode_png failed");
    file_bytes = sink.bytes;
    benchmark::DoNotOptimize(file_bytes);
  }
  set_counters(state, image);
  state.counters["bytes"] = static_cast<double>(file_bytes);
}

void BM_Filter(benchmark::State& state, std::uint32_t width, std::uint32_t height, SampleLayout layout) {
  const DecodedImage& image = picture(width, height, layout);
  for (auto _ : state) {
    auto choices = glimbra::imaging::png_filter_choices(image);
    if (!choices) state.SkipWithError("png_filter_choices failed");
    benchmark::DoNotOptimize(choices);
  }
  set_counters(state, image);
}

// Registers BM_Encode and BM_Filter under the same case name, with the size and layout as captured
// arguments. The use site supplies the final semicolon.
#define PNG_BENCH(name, width, height, layout)                                                       \
  BENCHMARK_CAPTURE(BM_Encode, name, width, height, SampleLayout::layout)                              \
      ->Unit(benchmark::kMillisecond)                                                                \
      ->MinTime(2.0);                                                                                \
  BENCHMARK_CAPTURE(BM_Filter, name, width, height, SampleLayout::layout)                              \
      ->Unit(benchmark::kMillisecond)                                                                \
      ->MinTime(2.0)

PNG_BENCH(photo_4000x3000_rgb8, 4000, 3000, Rgb8);
PNG_BENCH(result_568x792_rgba8, 568, 792, Rgba8);
PNG_BENCH(photo_4000x3000_rgb16, 4000, 3000, Rgb16);
// 16,777,216 Rgb8 pixels make 50,331,648 bytes in one row, so each row-sized buffer is 48 MiB.
PNG_BENCH(row_16777216x1_rgb8, 16777216, 1, Rgb8);

}  // namespace

BENCHMARK_MAIN();
