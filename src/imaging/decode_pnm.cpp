// Netpbm: PBM, PGM and PPM in their ASCII (P1–P3) and binary (P4–P6) forms, and
// PAM (P7) with a TUPLTYPE of GRAYSCALE, GRAYSCALE_ALPHA, RGB, RGB_ALPHA or
// BLACKANDWHITE. Samples are scaled from 0…maxval to the full range of their
// layout: 8-bit for a maxval up to 255, 16-bit above. PBM's 1 is black, so a
// bitmap comes out as Grey8 with 0 for 1 and 255 for 0. Only the first image
// of a multi-image file is read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "imaging/byte_order.hpp"
#include "imaging/decoders.hpp"

namespace glimbra::imaging {

namespace {

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// One byte of look-ahead over the reader, for the text parts of the format.
class Scanner {
 public:
  explicit Scanner(BufferedReader& reader) : reader_(reader) {}

  int peek() {
    if (!peeked_) {
      const auto byte = reader_.read_byte();
      peeked_ = byte ? int{*byte} : -1;
    }
    return *peeked_;
  }
  int get() {
    const int c = peek();
    peeked_.reset();
    return c;
  }

  // Passes over white space and comments (a '#' to the end of its line).
  void skip_blanks() {
    for (;;) {
      const int c = peek();
      if (is_space(c)) {
        get();
      } else if (c == '#') {
        while (get() != '\n' && peek() != -1) {
        }
      } else {
        return;
      }
    }
  }

  // A decimal number after blanks; nothing without a digit or above 2^32 − 1.
  std::optional<std::uint32_t> number() {
    skip_blanks();
    if (!is_digit(peek())) return std::nullopt;
    std::uint64_t value = 0;
    while (is_digit(peek())) {
      value = value * 10 + static_cast<unsigned>(get() - '0');
      if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
  }

  // A header line without its line end; nothing at the end of the file or for
  // a line too long to be a PAM header line.
  std::optional<std::string> line() {
    std::string text;
    for (;;) {
      const int c = get();
      if (c == -1) return std::nullopt;
      if (c == '\n') return text;
      if (text.size() >= 256) return std::nullopt;
      text.push_back(static_cast<char>(c));
    }
  }

 private:
  BufferedReader& reader_;
  std::optional<int> peeked_;
};

struct Header {
  char kind = 0;  // '1' … '7'
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t maxval = 0;
  unsigned depth = 0;  // samples per pixel in the file
};

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::uint32_t> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The P7 header after its magic line, up to and including ENDHDR.
bool read_pam_header(Scanner& in, Header& header) {
  std::string tupltype;
  bool has_depth = false;
  for (;;) {
    const auto line = in.line();
    if (!line) return false;
    const std::string_view text = trim(*line);
    if (text.empty() || text.front() == '#') continue;
    if (text == "ENDHDR") break;
    std::size_t key_end = 0;
    while (key_end < text.size() && !is_space(text[key_end])) ++key_end;
    const std::string_view key = text.substr(0, key_end);
    const std::string_view value = trim(text.substr(key_end));
    if (key == "TUPLTYPE") {
      tupltype = value;
      continue;
    }
    const auto number = parse_number(value);
    if (key == "WIDTH" && number) {
      header.width = *number;
    } else if (key == "HEIGHT" && number) {
      header.height = *number;
    } else if (key == "DEPTH" && number) {
      header.depth = *number;
      has_depth = true;
    } else if (key == "MAXVAL" && number) {
      header.maxval = *number;
    } else {
      return false;
    }
  }
  if (!has_depth) return false;
  struct Tuple {
    std::string_view name;
    unsigned depth;
  };
  static constexpr Tuple kTuples[] = {{"GRAYSCALE", 1}, {"GRAYSCALE_ALPHA", 2}, {"RGB", 3},
                                      {"RGB_ALPHA", 4}, {"BLACKANDWHITE", 1}};
  for (const auto& tuple : kTuples) {
    if (tuple.name == tupltype) {
      if (tuple.depth != header.depth) return false;
      return tupltype != "BLACKANDWHITE" || header.maxval == 1;
    }
  }
  // Without a TUPLTYPE the depth alone tells what the samples are.
  return tupltype.empty() && header.depth >= 1 && header.depth <= 4;
}

std::optional<Header> read_header(Scanner& in) {
  Header header;
  if (in.get() != 'P') return std::nullopt;
  const int kind = in.get();
  if (kind < '1' || kind > '7') return std::nullopt;
  header.kind = static_cast<char>(kind);
  if (kind == '7') {
    // The magic is a line of its own.
    const auto rest = in.line();
    if (!rest || !trim(*rest).empty() || !read_pam_header(in, header)) return std::nullopt;
  } else {
    const auto width = in.number();
    const auto height = in.number();
    if (!width || !height) return std::nullopt;
    header.width = *width;
    header.height = *height;
    header.depth = (kind == '3' || kind == '6') ? 3 : 1;
    if (kind == '1' || kind == '4') {
      header.maxval = 1;
    } else {
      const auto maxval = in.number();
      if (!maxval) return std::nullopt;
      header.maxval = *maxval;
    }
    // Exactly one white-space byte separates the header from binary samples;
    // ASCII samples skip blanks themselves.
    if (kind >= '4') {
      if (!is_space(in.get())) return std::nullopt;
    } else if (kind != '1' && !is_space(in.peek())) {
      return std::nullopt;
    }
  }
  if (header.width == 0 || header.height == 0 || header.maxval == 0 || header.maxval > 65535) {
    return std::nullopt;
  }
  return header;
}

SampleLayout layout_for(const Header& header) {
  const bool wide = header.maxval > 255;
  switch (header.depth) {
    case 1: return wide ? SampleLayout::Grey16 : SampleLayout::Grey8;
    case 2: return wide ? SampleLayout::GreyAlpha16 : SampleLayout::GreyAlpha8;
    case 3: return wide ? SampleLayout::Rgb16 : SampleLayout::Rgb8;
    default: return wide ? SampleLayout::Rgba16 : SampleLayout::Rgba8;
  }
}

// Scales 0…maxval to 0…255 or 0…65535, rounding to nearest.
struct Scale {
  std::uint32_t maxval;
  std::uint32_t top;
  std::uint32_t operator()(std::uint32_t value) const { return (value * top + maxval / 2) / maxval; }
};

bool read_bitmap_rows(BufferedReader& reader, DecodedImage& image, MemoryBudget& budget) {
  const std::size_t packed = (std::size_t{image.width} + 7) / 8;
  if (!budget.charge(packed)) return false;
  auto line = SampleBuffer::allocate(packed);
  if (!line) return false;
  const auto* bits = line->as<std::uint8_t>();
  for (std::uint32_t y = 0; y < image.height; ++y) {
    if (!reader.read_exact(line->data(), packed)) return false;
    auto* out = reinterpret_cast<std::uint8_t*>(image.row(y));
    for (std::uint32_t x = 0; x < image.width; ++x) {
      out[x] = (bits[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    }
  }
  return true;
}

bool read_binary_rows(BufferedReader& reader, DecodedImage& image, const Header& header) {
  const Scale scale{header.maxval, header.maxval > 255 ? 65535u : 255u};
  const std::size_t count = std::size_t{image.width} * header.depth;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    auto* row = reinterpret_cast<std::uint8_t*>(image.row(y));
    if (!reader.read_exact(row, image.row_bytes())) return false;
    if (header.maxval > 255) {
      auto* samples = reinterpret_cast<std::uint16_t*>(row);
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t value = load_be16(row + 2 * i);
        if (value > header.maxval) return false;
        samples[i] = static_cast<std::uint16_t>(scale(value));
      }
    } else if (header.maxval != 255) {
      for (std::size_t i = 0; i < count; ++i) {
        if (row[i] > header.maxval) return false;
        row[i] = static_cast<std::uint8_t>(scale(row[i]));
      }
    }
  }
  return true;
}

bool read_ascii_samples(Scanner& in, DecodedImage& image, const Header& header) {
  const std::size_t count = std::size_t{image.width} * image.height * header.depth;
  if (header.kind == '1') {
    auto* out = image.samples.as<std::uint8_t>();
    for (std::size_t i = 0; i < count; ++i) {
      in.skip_blanks();
      const int c = in.get();
      if (c != '0' && c != '1') return false;
      out[i] = c == '1' ? 0 : 255;
    }
    return true;
  }
  const Scale scale{header.maxval, header.maxval > 255 ? 65535u : 255u};
  for (std::size_t i = 0; i < count; ++i) {
    const auto value = in.number();
    if (!value || *value > header.maxval) return false;
    if (header.maxval > 255) {
      image.samples.as<std::uint16_t>()[i] = static_cast<std::uint16_t>(scale(*value));
    } else {
      image.samples.as<std::uint8_t>()[i] = static_cast<std::uint8_t>(scale(*value));
    }
  }
  return true;
}

}  // namespace

DecodeResult decode_pnm(BufferedReader& reader, MemoryBudget& budget) {
  Scanner in(reader);
  const auto header = read_header(in);
  if (!header) return std::nullopt;
  const SampleLayout layout = layout_for(*header);
  if (!budget.charge_samples(header->width, header->height, layout)) return std::nullopt;

  // The least the rest of the file can hold, so that a short file is refused
  // before its buffer is taken: binary samples are stored verbatim, an ASCII
  // sample takes a digit and, but for P1, a separator.
  const std::uint64_t pixels = std::uint64_t{header->width} * header->height;
  const std::uint64_t samples = pixels * header->depth;
  std::uint64_t least = 0;
  switch (header->kind) {
    case '1': least = samples; break;
    case '2':
    case '3': least = samples * 2 - 1; break;
    case '4': least = (std::uint64_t{header->width} + 7) / 8 * header->height; break;
    default: least = *sample_bytes(header->width, header->height, layout); break;
  }
  // The ASCII forms may still hold one byte of look-ahead in the scanner.
  if (reader.remaining() + 1 < least) return std::nullopt;

  auto image = DecodedImage::allocate(header->width, header->height, layout);
  if (!image) return std::nullopt;
  bool ok = false;
  switch (header->kind) {
    case '1':
    case '2':
    case '3': ok = read_ascii_samples(in, *image, *header); break;
    case '4': ok = read_bitmap_rows(reader, *image, budget); break;
    default: ok = read_binary_rows(reader, *image, *header); break;
  }
  if (!ok) return std::nullopt;
  return image;
}

}  // namespace glimbra::imaging
