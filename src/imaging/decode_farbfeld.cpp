// farbfeld: "farbfeld", width and height as big-endian 32-bit numbers, then
// width × height pixels of four big-endian 16-bit samples (RGBA), nothing else.
#include <cstdint>
#include <cstring>

#include "imaging/byte_order.hpp"
#include "imaging/decoders.hpp"

namespace glimbra::imaging {

bool decode_farbfeld(BufferedReader& reader, MemoryBudget& budget, PictureSink& sink) {
  std::uint8_t header[16];
  if (!reader.read_exact(header, sizeof header) || std::memcmp(header, "farbfeld", 8) != 0) {
    return false;
  }
  const std::uint32_t width = load_be32(header + 8);
  const std::uint32_t height = load_be32(header + 12);
  if (width == 0 || height == 0) return false;
  if (!budget.charge_samples(width, height, SampleLayout::Rgba16)) return false;
  // The file holds the samples verbatim, so a short file is known before any
  // buffer is taken.
  if (reader.remaining() < *sample_bytes(width, height, SampleLayout::Rgba16)) return false;

  if (!sink.start(width, height, SampleLayout::Rgba16)) return false;
  const std::size_t row_bytes = std::size_t{width} * bytes_per_pixel(SampleLayout::Rgba16);
  for (std::uint32_t y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint8_t*>(sink.row(y));
    if (!reader.read_exact(row, row_bytes)) return false;
    auto* samples = reinterpret_cast<std::uint16_t*>(row);
    for (std::size_t i = 0; i < std::size_t{width} * 4; ++i) samples[i] = load_be16(row + 2 * i);
    sink.row_written(y);
  }
  return true;
}

DecodeResult decode_farbfeld(BufferedReader& reader, MemoryBudget& budget) {
  return decode_whole<decode_farbfeld>(reader, budget);
}

}  // namespace glimbra::imaging
