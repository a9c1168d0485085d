// QOI, "Quite OK Image" (qoiformat.org, format version 1.0): a 14-byte header,
// a stream of chunks and an end marker of seven 0x00 bytes and one 0x01.
// Three channels give Rgb8 and four give Rgba8; the colour-space byte is only
// checked, as it does not change the samples. Decoded as a stream, so the
// file is never held in memory, and its rows are handed out as they come.
#include <array>
#include <cstdint>
#include <cstring>

#include "imaging/byte_order.hpp"
#include "imaging/decoders.hpp"

namespace glimbra::imaging {

namespace {

struct Pixel {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

unsigned hash(const Pixel& p) { return (p.r * 3u + p.g * 5u + p.b * 7u + p.a * 11u) % 64u; }

}  // namespace

bool decode_qoi(BufferedReader& reader, MemoryBudget& budget, PictureSink& sink) {
  std::uint8_t header[14];
  if (!reader.read_exact(header, sizeof header) || std::memcmp(header, "qoif", 4) != 0) {
    return false;
  }
  const std::uint32_t width = load_be32(header + 4);
  const std::uint32_t height = load_be32(header + 8);
  const unsigned channels = header[12];
  if (width == 0 || height == 0 || (channels != 3 && channels != 4) || header[13] > 1) {
    return false;
  }
  const SampleLayout layout = channels == 4 ? SampleLayout::Rgba8 : SampleLayout::Rgb8;
  if (!budget.charge_samples(width, height, layout)) return false;
  // One byte codes at most a run of 62 pixels: a file shorter than that bound
  // is truncated, whatever its header says.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (reader.remaining() < (pixels + 61) / 62 + 8) return false;

  if (!sink.start(width, height, layout)) return false;

  std::array<Pixel, 64> seen{};
  Pixel px{0, 0, 0, 255};
  unsigned run = 0;
  std::uint32_t y = 0;
  std::uint32_t x = width;  // the row under way is full: a new one starts
  std::uint8_t* out = nullptr;
  for (std::uint64_t i = 0; i < pixels; ++i) {
    if (x == width) {
      out = reinterpret_cast<std::uint8_t*>(sink.row(y));
      x = 0;
    }
    if (run > 0) {
      --run;
    } else {
      const auto tag = reader.read_byte();
      if (!tag) return false;
      const unsigned b1 = *tag;
      if (b1 == 0xFE || b1 == 0xFF) {  // QOI_OP_RGB, QOI_OP_RGBA
        std::uint8_t bytes[4];
        const std::size_t count = b1 == 0xFF ? 4 : 3;
        if (!reader.read_exact(bytes, count)) return false;
        px.r = bytes[0];
        px.g = bytes[1];
        px.b = bytes[2];
        if (count == 4) px.a = bytes[3];
      } else if ((b1 & 0xC0) == 0x00) {  // QOI_OP_INDEX
        px = seen[b1];
      } else if ((b1 & 0xC0) == 0x40) {  // QOI_OP_DIFF
        px.r = static_cast<std::uint8_t>(px.r + ((b1 >> 4) & 3) - 2);
        px.g = static_cast<std::uint8_t>(px.g + ((b1 >> 2) & 3) - 2);
        px.b = static_cast<std::uint8_t>(px.b + (b1 & 3) - 2);
      } else if ((b1 & 0xC0) == 0x80) {  // QOI_OP_LUMA
        const auto b2 = reader.read_byte();
        if (!b2) return false;
        const int dg = static_cast<int>(b1 & 0x3F) - 32;
        px.r = static_cast<std::uint8_t>(px.r + dg - 8 + ((*b2 >> 4) & 0x0F));
        px.g = static_cast<std::uint8_t>(px.g + dg);
        px.b = static_cast<std::uint8_t>(px.b + dg - 8 + (*b2 & 0x0F));
      } else {  // QOI_OP_RUN: this pixel and up to 61 more
        run = b1 & 0x3F;
      }
      seen[hash(px)] = px;
    }
    out[0] = px.r;
    out[1] = px.g;
    out[2] = px.b;
    if (channels == 4) out[3] = px.a;
    out += channels;
    if (++x == width) sink.row_written(y++);
  }

  static constexpr std::uint8_t kEnd[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  std::uint8_t end[8];
  return reader.read_exact(end, sizeof end) && std::memcmp(end, kEnd, sizeof end) == 0;
}

DecodeResult decode_qoi(BufferedReader& reader, MemoryBudget& budget) {
  return decode_whole<decode_qoi>(reader, budget);
}

}  // namespace glimbra::imaging
