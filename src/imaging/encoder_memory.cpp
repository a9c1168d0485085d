#include "imaging/encoder_memory.hpp"

#include "imaging/png_writer.hpp"

#include <algorithm>
#include <cstddef>

namespace glimbra::imaging {
namespace {

using Bytes = WideBytes;

// The encoded bytes grow geometrically while small and then in steps of
// 16 MiB (output_file.cpp), so their buffer exceeds the file by no more than
// the file itself or one step.
Bytes file_buffer(Bytes file) { return file + std::min<Bytes>(file, Bytes{16} << 20) + 64 * 1024; }

// The writers' small tables and objects, and the compressor's state.
constexpr Bytes kFixed = Bytes{2} << 20;

}  // namespace

std::uint64_t png_encoding_bytes(SampleLayout layout, std::uint32_t width, std::uint32_t height) {
  // A shape the writer refuses costs nothing: it is refused before encoding.
  if (!png_accepts_shape(layout, width, height)) return 0;
  return png_working_bytes(layout, width, height).value_or(UINT64_MAX);
}

std::uint64_t jpeg_encoding_bytes(SampleLayout layout, std::uint32_t width, std::uint32_t height) {
  const unsigned components = channel_count(layout) >= 3 ? 3 : 1;
  const Bytes strip = (Bytes(width) + 7) / 8 * 8 * 8 * components * sizeof(float);
  const Bytes file = Bytes(width) * height * components + 1024;
  return saturated_bytes(strip + 64 * 1024 + file_buffer(file) + kFixed);
}

std::uint64_t webp_encoding_bytes(SampleLayout layout, std::uint32_t width, std::uint32_t height) {
  const Bytes pixels = Bytes(width) * height;
  const Bytes copy = layout == SampleLayout::Rgb8 ? 0 : pixels * 4;
  const Bytes library = pixels * (has_alpha(layout) ? 40 : 32);
  return saturated_bytes(copy + library + kFixed);
}

}  // namespace glimbra::imaging
