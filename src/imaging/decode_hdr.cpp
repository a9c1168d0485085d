// Radiance RGBE (.hdr): a text header of "#?" and variable lines ended by an
// empty line, a resolution line, then scanlines of four-byte pixels (red,
// green, blue mantissas and a shared exponent), each flat or in the
// run-length form that starts with 2, 2 and the scanline length.
//
// The resolution line names the axis of the scanlines first: "-Y H +X W" is
// the usual top-to-bottom, left-to-right order; a "+" on Y runs bottom to top,
// a "-" on X right to left, and an X first stores the picture by columns.
//
// Pixels are tone-mapped to Rgb8 while decoding: each channel
// c = mantissa × 2^(exponent − 136) (0 when the exponent byte is 0) becomes
// 255 × c^2.2 + 0.5, limited to 0…255 and truncated. EXPOSURE and other
// header variables do not change that mapping.
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "imaging/decoders.hpp"

namespace glimbra::imaging {

namespace {

constexpr std::size_t kMaxLine = 4096;

// A text line without its '\n'; nothing at the end of the file or when it
// is longer than any real header line.
std::optional<std::string> read_line(BufferedReader& reader) {
  std::string line;
  for (;;) {
    const auto byte = reader.read_byte();
    if (!byte) return std::nullopt;
    if (*byte == '\n') return line;
    if (line.size() >= kMaxLine) return std::nullopt;
    line.push_back(static_cast<char>(*byte));
  }
}

struct Axis {
  char name = 0;  // 'X' or 'Y'
  bool plus = false;
  std::uint32_t size = 0;
};

// "±A n ±B m" exactly, single spaces, sizes above zero.
std::optional<std::array<Axis, 2>> parse_resolution(std::string_view text) {
  std::array<Axis, 2> axes;
  for (Axis& axis : axes) {
    if (text.size() < 4 || (text[0] != '+' && text[0] != '-') || (text[1] != 'X' && text[1] != 'Y') ||
        text[2] != ' ') {
      return std::nullopt;
    }
    axis.plus = text[0] == '+';
    axis.name = text[1];
    text.remove_prefix(3);
    std::uint64_t value = 0;
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      if (value > UINT32_MAX) return std::nullopt;
      ++digits;
    }
    if (digits == 0 || value == 0) return std::nullopt;
    axis.size = static_cast<std::uint32_t>(value);
    text.remove_prefix(digits);
    if (&axis == &axes[0]) {
      if (text.empty() || text[0] != ' ') return std::nullopt;
      text.remove_prefix(1);
    }
  }
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  if (!text.empty() || axes[0].name == axes[1].name) return std::nullopt;
  return axes;
}

// The tone-mapped value of every (mantissa, exponent) pair, computed once.
const std::array<std::uint8_t, 65536>& tone_table() {
  static const auto table = [] {
    std::array<std::uint8_t, 65536> t{};
    for (int e = 1; e < 256; ++e) {
      for (int m = 0; m < 256; ++m) {
        const double c = std::ldexp(static_cast<double>(m), e - 136);
        double v = 255.0 * std::pow(c, 2.2) + 0.5;
        if (v > 255.0) v = 255.0;
        if (v < 0.0) v = 0.0;
        t[static_cast<std::size_t>(e) << 8 | static_cast<std::size_t>(m)] = static_cast<std::uint8_t>(v);
      }
    }
    return t;
  }();
  return table;
}

// One scanline of `length` pixels into `line` (four bytes each, RGBE).
bool read_scanline(BufferedReader& reader, std::uint8_t* line, std::uint32_t length) {
  std::uint8_t start[4];
  if (!reader.read_exact(start, 4)) return false;
  const bool rle = length >= 8 && length < 0x8000 && start[0] == 2 && start[1] == 2 && !(start[2] & 0x80);
  if (!rle) {
    for (int i = 0; i < 4; ++i) line[i] = start[i];
    return reader.read_exact(line + 4, (std::size_t{length} - 1) * 4);
  }
  if ((static_cast<std::uint32_t>(start[2]) << 8 | start[3]) != length) return false;
  // Each channel in turn: a count above 128 repeats the next byte count − 128
  // times; any other count but 0 is followed by that many literal bytes.
  for (int channel = 0; channel < 4; ++channel) {
    std::uint32_t x = 0;
    while (x < length) {
      const auto count_byte = reader.read_byte();
      if (!count_byte) return false;
      std::uint32_t count = *count_byte;
      if (count > 128) {
        count -= 128;
        const auto value = reader.read_byte();
        if (!value || count > length - x) return false;
        for (std::uint32_t i = 0; i < count; ++i) line[(x + i) * 4 + channel] = *value;
      } else {
        if (count == 0 || count > length - x) return false;
        for (std::uint32_t i = 0; i < count; ++i) {
          const auto value = reader.read_byte();
          if (!value) return false;
          line[(x + i) * 4 + channel] = *value;
        }
      }
      x += count;
    }
  }
  return true;
}

}  // namespace

DecodeResult decode_hdr(BufferedReader& reader, MemoryBudget& budget) {
  const auto magic = read_line(reader);
  if (!magic || magic->rfind("#?", 0) != 0) return std::nullopt;
  for (;;) {
    const auto line = read_line(reader);
    if (!line) return std::nullopt;
    if (line->empty() || *line == "\r") break;
    if (line->rfind("FORMAT=", 0) == 0) {
      std::string_view format = std::string_view(*line).substr(7);
      while (!format.empty() && (format.back() == '\r' || format.back() == ' ')) format.remove_suffix(1);
      if (format != "32-bit_rle_rgbe") return std::nullopt;  // XYZE and the rest are not read
    }
  }
  const auto resolution_line = read_line(reader);
  if (!resolution_line) return std::nullopt;
  const auto axes = parse_resolution(*resolution_line);
  if (!axes) return std::nullopt;
  const Axis& slow = (*axes)[0];  // one scanline per step along this axis
  const Axis& fast = (*axes)[1];  // pixels within a scanline
  const Axis& x_axis = slow.name == 'X' ? slow : fast;
  const Axis& y_axis = slow.name == 'Y' ? slow : fast;
  const std::uint32_t width = x_axis.size;
  const std::uint32_t height = y_axis.size;

  if (!budget.charge_samples(width, height, SampleLayout::Rgb8)) return std::nullopt;
  // A run-length scanline takes at least its four start bytes and two bytes
  // per 127 pixels of each channel; a flat one four bytes a pixel.
  const std::uint64_t length = fast.size;
  const std::uint64_t least_line = length >= 8 && length < 0x8000 ? 4 + 8 * ((length + 126) / 127) : 4 * length;
  if (reader.remaining() < least_line * slow.size) return std::nullopt;
  if (!budget.charge(length * 4)) return std::nullopt;
  auto line = SampleBuffer::allocate(static_cast<std::size_t>(length) * 4);
  if (!line) return std::nullopt;
  auto image = DecodedImage::allocate(width, height, SampleLayout::Rgb8);
  if (!image) return std::nullopt;

  const auto& tone = tone_table();
  auto* rgbe = line->as<std::uint8_t>();
  auto* out = image->samples.as<std::uint8_t>();
  // Top-left origin: -Y counts rows down from the top, +X columns from the left.
  const auto to_row = [&](std::uint32_t i) { return y_axis.plus ? height - 1 - i : i; };
  const auto to_column = [&](std::uint32_t i) { return x_axis.plus ? i : width - 1 - i; };
  for (std::uint32_t s = 0; s < slow.size; ++s) {
    if (!read_scanline(reader, rgbe, fast.size)) return std::nullopt;
    for (std::uint32_t f = 0; f < fast.size; ++f) {
      const std::uint32_t x = to_column(slow.name == 'X' ? s : f);
      const std::uint32_t y = to_row(slow.name == 'Y' ? s : f);
      const std::uint8_t* p = rgbe + std::size_t{f} * 4;
      std::uint8_t* o = out + (std::size_t{y} * width + x) * 3;
      const std::size_t e = p[3];
      // The table maps exponent 0 to 0 for every mantissa.
      o[0] = tone[e << 8 | p[0]];
      o[1] = tone[e << 8 | p[1]];
      o[2] = tone[e << 8 | p[2]];
    }
  }
  return image;
}

}  // namespace glimbra::imaging
