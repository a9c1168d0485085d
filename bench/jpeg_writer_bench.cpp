// Our JPEG writer beside libjpeg-turbo's encoder with the same settings
// (quality 75, 4:4:4, typical Huffman tables), on a 12-megapixel Rgb8 picture.
// Both write into sinks that count and discard, so only encoding is timed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "imaging/jpeg_writer.hpp"

namespace {

using glimbra::imaging::DecodedImage;
using glimbra::imaging::SampleLayout;

// 4000 × 3000 is 12,000,000 pixels: the 12 megapixels that both benchmarks encode and that
// set_counters reports per second.
constexpr std::uint32_t kWidth = 4000;
constexpr std::uint32_t kHeight = 3000;

// Gradients, soft waves and fine noise: roughly the coefficient statistics of
// a photo.
const DecodedImage& picture() {
  // The lambda builds the static local on the first call only. Each benchmark makes that call
  // before its timed loop, so building 36,000,000 bytes of samples is never timed, and both
  // encoders get the same picture.
  static const DecodedImage image = [] {
    auto made = DecodedImage::allocate(kWidth, kHeight, SampleLayout::Rgb8);
    if (!made) std::abort();
    // A fixed seed makes every run produce the same pixels, so the "bytes" counters can be
    // compared between runs.
    std::uint32_t noise = 1;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      auto* row = reinterpret_cast<std::uint8_t*>(made->row(y));
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        noise = noise * 1103515245u + 12345u;
        // Bits 16 and up of the linear congruential step, taken modulo 13, give 0 to 12, so the
        // texture runs from -6 to +6.
        const double texture = static_cast<double>((noise >> 16) % 13) - 6.0;
        const double fx = static_cast<double>(x) / kWidth;
        const double fy = static_cast<double>(y) / kHeight;
        // At x = 0, y = 0 with texture t, the channels are 40 + t, 85 + t and 200 + t. Red rises
        // to the right, green rises downward and blue falls toward the bottom-right corner.
        const double v[3] = {
            40 + 170 * fx + 30 * std::sin(x * 0.02 + y * 0.013) + texture,
            60 + 120 * fy + 25 * std::cos(x * 0.031) + texture,
            200 - 150 * fx * fy + 20 * std::sin(y * 0.047) + texture,
        };
        for (int c = 0; c < 3; ++c) {
          // The value is clamped, then truncated: -3 becomes 0, 262.5 becomes 255 and 100.7
          // becomes 100.
          row[x * 3 + c] = static_cast<std::uint8_t>(v[c] < 0 ? 0 : v[c] > 255 ? 255 : v[c]);
        }
      }
    }
    return std::move(*made);
  }();
  return image;
}

// The sink counts bytes, discards them and always reports success, so neither storage nor copying
// is timed.
class CountingSink final : public glimbra::imaging::ByteSink {
 public:
  bool write(const void*, std::size_t size) override {
    bytes += size;
    return true;
  }
  std::size_t bytes = 0;
};

// An iteration-invariant rate multiplies 12 by the number of iterations and divides by the elapsed
// time. "bytes" is the last iteration's file size, which is the same every time for this fixed
// input.
void set_counters(benchmark::State& state, std::size_t file_bytes) {
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes"] = static_cast<double>(file_bytes);
}

void BM_GlimbraJpegWriter(benchmark::State& state) {
  const DecodedImage& image = picture();
  std::size_t file_bytes = 0;
  for (auto _ : state) {
    CountingSink sink;
    if (!glimbra::imaging::encode_jpeg(image, sink)) state.SkipWithError("encode_jpeg failed");
    file_bytes = sink.bytes;
    benchmark::DoNotOptimize(file_bytes);
  }
  set_counters(state, file_bytes);
}
BENCHMARK(BM_GlimbraJpegWriter)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// libjpeg destination that counts a 64 KiB buffer at a time and reuses it.
struct CountingDestination {
  jpeg_destination_mgr base;
  JOCTET buffer[64 * 1024];
  std::size_t bytes = 0;
};

void BM_LibjpegTurbo(benchmark::State& state) {
  const DecodedImage& image = picture();
  std::size_t file_bytes = 0;
  for (auto _ : state) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    // One static destination serves every iteration, which keeps the 64 KiB buffer off the stack.
    // bytes is reset on each iteration, and the captureless lambdas below reach the destination
    // only through c->dest.
    static CountingDestination dest;
    dest.bytes = 0;
    dest.base.init_destination = [](j_compress_ptr c) {
      auto* d = reinterpret_cast<CountingDestination*>(c->dest);
      d->base.next_output_byte = d->buffer;
      d->base.free_in_buffer = sizeof d->buffer;
    };
    dest.base.empty_output_buffer = [](j_compress_ptr c) -> boolean {
      auto* d = reinterpret_cast<CountingDestination*>(c->dest);
      d->bytes += sizeof d->buffer;
      d->base.next_output_byte = d->buffer;
      d->base.free_in_buffer = sizeof d->buffer;
      return TRUE;
    };
    dest.base.term_destination = [](j_compress_ptr c) {
      auto* d = reinterpret_cast<CountingDestination*>(c->dest);
      // Adds the used part of the last buffer. A 1,000,000-byte file counts 15 full buffers,
      // 983,040 bytes, then 65,536 − 48,576 = 16,960 bytes here.
      d->bytes += sizeof d->buffer - d->base.free_in_buffer;
    };
    cinfo.dest = &dest.base;
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Quality must be set after jpeg_set_defaults, which resets it. The defaults sample luma 2 ×
    // 2, so the loop below sets every component to 1 × 1 for 4:4:4.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 75, TRUE);
    for (int c = 0; c < 3; ++c) {
      cinfo.comp_info[c].h_samp_factor = 1;
      cinfo.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW rows[16];
      JDIMENSION count = 0;
      // Each call passes up to 16 rows that point straight into the image: 3000 rows take 187 full
      // calls and a last call of 8. The const_cast only serves libjpeg's non-const row type.
      for (; count < 16 && cinfo.next_scanline + count < cinfo.image_height; ++count) {
        rows[count] = const_cast<JSAMPROW>(
            reinterpret_cast<const JSAMPLE*>(image.row(cinfo.next_scanline + count)));
      }
      jpeg_write_scanlines(&cinfo, rows, count);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // jpeg_finish_compress has already called term_destination, so the count is complete here.
    file_bytes = dest.bytes;
    benchmark::DoNotOptimize(file_bytes);
  }
  set_counters(state, file_bytes);
}
BENCHMARK(BM_LibjpegTurbo)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
