// farbfeld: "farbfeld", width and height as big-endian 32-bit numbers, then
// width × height pixels of four big-endian 16-bit samples (RGBA), nothing else.
#include <cstdint>
#include <cstring>

#include "imaging/byte_order.hpp"
#include "imaging/decoders.hpp"

namespace glimbra::imaging {

DecodeResult decode_farbfeld(BufferedReader& reader, MemoryBudget& budget) {
  std::uint8_t header[16];
  if (!reader.read_exact(header, sizeof header) || std::memcmp(header, "farbfeld", 8) != 0) {
    return std::nullopt;
  }
  const std::uint32_t width = load_be32(header + 8);
  const std::uint32_t height = load_be32(header + 12);
  if (width == 0 || height == 0) return std::nullopt;
  if (!budget.charge_samples(width, height, SampleLayout::Rgba16)) return std::nullopt;
  // The file holds the samples verbatim, so a short file is known before any
  // buffer is taken.
  if (reader.remaining() < *sample_bytes(width, height, SampleLayout::Rgba16)) return std::nullopt;

  auto image = DecodedImage::allocate(width, height, SampleLayout::Rgba16);
  if (!image) return std::nullopt;
  for (std::uint32_t y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint8_t*>(image->row(y));
    if (!reader.read_exact(row, image->row_bytes())) return std::nullopt;
    auto* samples = reinterpret_cast<std::uint16_t*>(row);
    for (std::size_t i = 0; i < std::size_t{width} * 4; ++i) samples[i] = load_be16(row + 2 * i);
  }
  return image;
}

}  // namespace glimbra::imaging
