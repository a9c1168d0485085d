// Resize speed beside the codecs it runs between.
//
// The source is a synthetic 4000 × 3000 Rgb8 picture with smooth gradients,
// edges and noise, so that the JPEG made from it decodes at a photo-like
// pace. Counters give megapixels of source per second.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "commands/process_image.hpp"
#include "commands/resize_step.hpp"
#include "imaging/resample.hpp"

namespace {

using glimbra::imaging::DecodedImage;
using glimbra::imaging::SampleLayout;

// 12,000,000 pixels; set_source_rate counts these for each iteration, whatever a benchmark
// outputs.
constexpr std::uint32_t kWidth = 4000;
constexpr std::uint32_t kHeight = 3000;

const DecodedImage& source_picture() {
  // Built once, on the first call, before any timed loop. The fixed generator seed makes the noise
  // the same on every run.
  static const DecodedImage picture = [] {
    auto image = DecodedImage::allocate(kWidth, kHeight, SampleLayout::Rgb8);
    std::mt19937 rng(7);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      auto* row = reinterpret_cast<std::uint8_t*>(image->row(y));
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        const double wave = std::sin(x / 97.0) * std::cos(y / 61.0);
        // A checkerboard of 250 × 180 blocks gives hard edges. At x = 300, y = 100 the sum is 1 +
        // 0, which is odd, so there is no stripe there.
        const bool stripe = ((x / 250) + (y / 180)) % 2 == 0;
        for (int c = 0; c < 3; ++c) {
          // wave spans -1 to 1, so v runs from 40 up to 40 + 140 + 60 + 24 = 264 in channel 2 of a
          // stripe. Only the upper bound needs std::min.
          const double v = 40.0 + 70.0 * (1.0 + wave) + (stripe ? 30.0 * c : 0.0) + int(rng() % 25);
          row[x * 3 + c] = static_cast<std::uint8_t>(std::min(v, 255.0));
        }
      }
    }
    return std::move(*image);
  }();
  return picture;
}

const std::vector<unsigned char>& source_jpeg() {
  // Encoded once at quality 90 into a buffer that jpeg_mem_dest allocates. The bytes are copied
  // into the vector, and the buffer is then released with std::free.
  static const std::vector<unsigned char> jpeg = [] {
    const DecodedImage& picture = source_picture();
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = picture.width;
    cinfo.image_height = picture.height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW row =
          const_cast<JSAMPROW>(reinterpret_cast<const unsigned char*>(picture.row(cinfo.next_scanline)));
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<unsigned char> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
  }();
  return jpeg;
}

void set_source_rate(benchmark::State& state) {
  state.counters["source_MP/s"] =
      benchmark::Counter(kWidth * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// resize_step takes its picture by move, so each iteration clones the source with timing paused.
// Only the resize into the 568 × 792 box under mode is timed.
void BM_ResizeStep(benchmark::State& state, const char* mode) {
  const DecodedImage& picture = source_picture();
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = picture.clone();
    state.ResumeTiming();
    auto outcome = glimbra::commands::resize_step(std::move(*copy), mode, 568, 792);
    benchmark::DoNotOptimize(outcome);
    state.PauseTiming();
    outcome = std::string_view{};  // free the result outside the timing
    state.ResumeTiming();
  }
  set_source_rate(state);
}
BENCHMARK_CAPTURE(BM_ResizeStep, proportional_568x792, "proportional")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ResizeStep, cover_568x792, "cover")->Unit(benchmark::kMillisecond)->UseRealTime();

// The pair whose ratio is quoted: the resize of a 12-megapixel picture to
// 568 × 426 and libjpeg-turbo's decode of that picture as a JPEG.
void BM_ResizeExact12MpTo568x426(benchmark::State& state) {
  const DecodedImage& picture = source_picture();
  for (auto _ : state) {
    // resize_exact reads the source by const reference, so no clone is needed.
    auto result = glimbra::imaging::resize_exact(picture, 568, 426);
    benchmark::DoNotOptimize(result);
  }
  set_source_rate(state);
}
BENCHMARK(BM_ResizeExact12MpTo568x426)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibjpegDecode12Mp(benchmark::State& state) {
  const auto& jpeg = source_jpeg();
  // The output buffer of 36,000,000 bytes is allocated once, so only decoding is timed.
  std::vector<unsigned char> pixels(std::size_t(kWidth) * kHeight * 3);
  for (auto _ : state) {
    // A fresh decompressor is created on each iteration, so header parsing and setup are part of
    // every timed decode.
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
      // Each scanline lands in its own row of pixels, 12,000 bytes apart.
      JSAMPROW row = pixels.data() + std::size_t(cinfo.output_scanline) * kWidth * 3;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(pixels.data());
  }
  // Reports the compressed size, to relate the decode time to the input.
  state.counters["jpeg_bytes"] = double(jpeg.size());
  set_source_rate(state);
}
BENCHMARK(BM_LibjpegDecode12Mp)->Unit(benchmark::kMillisecond)->UseRealTime();

// One whole conversion: read and decode the JPEG, resize, encode WebP at
// quality 100, write the file.
void BM_ProcessImage12MpJpegToWebP(benchmark::State& state) {
  namespace fs = std::filesystem;
  // The process id keeps concurrent runs from sharing a folder.
  const fs::path folder = fs::temp_directory_path() / ("glimbra-resize-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder / "out");
  const fs::path input = folder / "picture.jpg";
  {
    const auto& jpeg = source_jpeg();
    // The JPEG is written once, before the loop. Every iteration then reads, decodes, resizes and
    // encodes it through process_image.
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  }
  for (auto _ : state) {
    auto result = glimbra::commands::process_image(
        {568, 792, "webp", input.string(), (folder / "out").string(), 100.0f, "proportional"});
    // A failed conversion stops the benchmark, with result.text as the message.
    if (!result.success) {
      state.SkipWithError(result.text.c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  set_source_rate(state);
  // The error_code overload keeps a failed cleanup from throwing.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
BENCHMARK(BM_ProcessImage12MpJpegToWebP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
