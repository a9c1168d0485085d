// Truevision TGA: colour-mapped (types 1, 9), true-colour (2, 10) and grey
// (3, 11), uncompressed or run-length encoded.
//
// Layouts: grey 8 → Grey8, grey 16 (grey + alpha) → GreyAlpha8, 15/16-bit
// colour → Rgb8 (Rgba8 when the descriptor claims one alpha bit), 24 → Rgb8,
// 32 → Rgba8; colour-mapped images take the layout of their map entries.
// Pixels are stored bottom-up unless descriptor bit 5 is set, left to right
// unless bit 4 is set; run packets may cross row ends, as TGA 1.0 allows.
#include <array>
#include <cstdint>
#include <vector>

#include "imaging/byte_order.hpp"
#include "imaging/decoders.hpp"

namespace glimbra::imaging {

namespace {

constexpr std::uint8_t expand5(unsigned v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); }

// One stored pixel (or colour-map entry) of `bits` bits into RGBA or grey-alpha.
void unpack_colour(const std::uint8_t* p, unsigned bits, std::uint8_t out[4]) {
  switch (bits) {
    case 15:
    case 16: {
      const unsigned v = load_le16(p);
      out[0] = expand5((v >> 10) & 31);
      out[1] = expand5((v >> 5) & 31);
      out[2] = expand5(v & 31);
      out[3] = (v & 0x8000) ? 255 : 0;
      return;
    }
    case 24:
      out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = 255;
      return;
    default:  // 32
      out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = p[3];
      return;
  }
}

}  // namespace

DecodeResult decode_tga(BufferedReader& reader, MemoryBudget& budget) {
  std::uint8_t h[18];
  if (!reader.read_exact(h, sizeof h)) return std::nullopt;
  const unsigned id_length = h[0];
  const unsigned map_type = h[1];
  const unsigned image_type = h[2];
  const unsigned map_first = load_le16(h + 3);
  const unsigned map_length = load_le16(h + 5);
  const unsigned map_bits = h[7];
  const std::uint32_t width = load_le16(h + 12);
  const std::uint32_t height = load_le16(h + 14);
  const unsigned pixel_bits = h[16];
  const unsigned descriptor = h[17];
  const unsigned alpha_bits = descriptor & 15;

  const bool rle = image_type >= 9;
  const unsigned kind = rle ? image_type - 8 : image_type;  // 1 mapped, 2 colour, 3 grey
  if (map_type > 1 || kind < 1 || kind > 3 || image_type > 11 || (image_type > 3 && image_type < 9)) {
    return std::nullopt;
  }
  if (width == 0 || height == 0) return std::nullopt;
  const bool map_bits_valid = map_bits == 15 || map_bits == 16 || map_bits == 24 || map_bits == 32;
  if (map_type == 1 && !map_bits_valid) return std::nullopt;

  SampleLayout layout;
  switch (kind) {
    case 1:
      if (map_type != 1 || (pixel_bits != 8 && pixel_bits != 16)) return std::nullopt;
      layout = (map_bits == 32 || (map_bits == 16 && alpha_bits == 1)) ? SampleLayout::Rgba8 : SampleLayout::Rgb8;
      break;
    case 2:
      if (pixel_bits == 15 || pixel_bits == 24) layout = SampleLayout::Rgb8;
      else if (pixel_bits == 16) layout = alpha_bits == 1 ? SampleLayout::Rgba8 : SampleLayout::Rgb8;
      else if (pixel_bits == 32) layout = SampleLayout::Rgba8;
      else return std::nullopt;
      break;
    default:
      if (pixel_bits == 8) layout = SampleLayout::Grey8;
      else if (pixel_bits == 16) layout = SampleLayout::GreyAlpha8;
      else return std::nullopt;
      break;
  }
  const unsigned pixel_bytes = (pixel_bits + 7) / 8;

  if (!budget.charge_samples(width, height, layout)) return std::nullopt;

  if (!reader.skip(id_length)) return std::nullopt;

  // The colour map, as RGBA; a true-colour or grey image may carry one too,
  // which is passed over.
  std::vector<std::array<std::uint8_t, 4>> map;
  if (map_type == 1) {
    const unsigned entry_bytes = (map_bits + 7) / 8;
    const std::uint64_t map_bytes = std::uint64_t{map_length} * entry_bytes;
    if (map_bytes > reader.remaining()) return std::nullopt;
    if (kind == 1) {
      if (!budget.charge(std::uint64_t{map_length} * sizeof map[0])) return std::nullopt;
      map.resize(map_length);
      for (auto& entry : map) {
        std::uint8_t raw[4];
        if (!reader.read_exact(raw, entry_bytes)) return std::nullopt;
        unpack_colour(raw, map_bits, entry.data());
      }
    } else if (!reader.skip(map_bytes)) {
      return std::nullopt;
    }
  }

  // Cheapest possible encoding of the pixels: a file shorter than this is
  // truncated, refused before the picture is allocated.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  const std::uint64_t least = rle ? (pixels + 127) / 128 * (1 + pixel_bytes) : pixels * pixel_bytes;
  if (least > reader.remaining()) return std::nullopt;

  auto image = DecodedImage::allocate(width, height, layout);
  if (!image) return std::nullopt;
  const unsigned out_bytes = bytes_per_pixel(layout);
  const bool top_down = descriptor & 0x20;
  const bool right_to_left = descriptor & 0x10;

  // Converts one stored pixel into the output layout; false on a colour
  // index outside the map.
  auto convert = [&](const std::uint8_t* raw, std::uint8_t* out) {
    std::uint8_t rgba[4];
    if (kind == 1) {
      const unsigned index = pixel_bits == 8 ? raw[0] : load_le16(raw);
      if (index < map_first || index - map_first >= map.size()) return false;
      const auto& entry = map[index - map_first];
      for (unsigned c = 0; c < out_bytes; ++c) out[c] = entry[c];
      return true;
    }
    if (kind == 3) {
      out[0] = raw[0];
      if (out_bytes == 2) out[1] = raw[1];
      return true;
    }
    unpack_colour(raw, pixel_bits, rgba);
    for (unsigned c = 0; c < out_bytes; ++c) out[c] = rgba[c];
    return true;
  };

  std::uint8_t* samples = image->samples.as<std::uint8_t>();
  auto destination = [&](std::uint64_t i) {
    const auto row = static_cast<std::uint32_t>(i / width);
    const auto column = static_cast<std::uint32_t>(i % width);
    const std::uint32_t y = top_down ? row : height - 1 - row;
    const std::uint32_t x = right_to_left ? width - 1 - column : column;
    return samples + (std::size_t{y} * width + x) * out_bytes;
  };

  std::uint8_t raw[4];
  std::uint64_t i = 0;
  while (i < pixels) {
    std::uint64_t count = 1;
    bool run = false;
    if (rle) {
      const auto packet = reader.read_byte();
      if (!packet) return std::nullopt;
      count = (*packet & 0x7F) + 1u;
      run = *packet & 0x80;
      if (count > pixels - i) count = pixels - i;  // a packet past the end is cut there
    }
    if (run) {
      std::uint8_t pixel[4];
      if (!reader.read_exact(raw, pixel_bytes) || !convert(raw, pixel)) return std::nullopt;
      for (; count > 0; --count, ++i) {
        std::uint8_t* out = destination(i);
        for (unsigned c = 0; c < out_bytes; ++c) out[c] = pixel[c];
      }
    } else {
      for (; count > 0; --count, ++i) {
        if (!reader.read_exact(raw, pixel_bytes) || !convert(raw, destination(i))) return std::nullopt;
      }
    }
  }
  return image;
}

}  // namespace glimbra::imaging
