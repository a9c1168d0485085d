// The device-independent bitmap of BMP files and ICO entries (dib.hpp).
//
// Read: 1/4/8-bit palette images, uncompressed or RLE8/RLE4; 16 and 32-bit
// pixels with default or explicit bit fields (BI_BITFIELDS, BI_ALPHABITFIELDS,
// the masks of V2–V5 headers); 24-bit BGR; bottom-up and top-down rows.
// Layouts: Rgb8, or Rgba8 when the file declares an alpha mask (an alpha that
// is zero throughout reads as opaque). Colour indices past the palette are
// black, as are pixels an RLE stream skips.
// Embedded JPEG/PNG, OS/2 2.x headers and Huffman/RLE24 are refused.
#include "imaging/dib.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "imaging/byte_order.hpp"

namespace glimbra::imaging {

namespace {

// Values of the header's compression field; 6 adds an alpha mask to the three colour masks.
constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

// One channel of a bit-field pixel, scaled to 0..255 whatever the mask's width.
struct Field {
  std::uint32_t mask = 0;
  unsigned shift = 0;
  std::uint64_t max = 0;

  // shift is the mask's count of trailing zeros and max is the mask shifted down, so 0x7C00 gives
  // shift 10 and max 31. A zero mask leaves max at 0, and the channel then reads 0.
  explicit Field(std::uint32_t m) : mask(m) {
    if (mask != 0) {
      shift = static_cast<unsigned>(std::countr_zero(mask));
      max = mask >> shift;
    }
  }
  std::uint8_t operator()(std::uint32_t pixel) const {
    if (max == 0) return 0;
    const std::uint64_t v = (pixel & mask) >> shift;
    // Rounds to the nearest step: a 5-bit value of 16 gives (16*255+15)/31 = 132, and 31 gives
    // 255.
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

// Releases a working-memory charge however the decode ends.
class Charge {
 public:
  // When the charge fails, bytes_ is 0, so the destructor releases nothing and ok() is false; a
  // charge of zero bytes always succeeds.
  Charge(MemoryBudget& budget, std::uint64_t bytes) : budget_(budget), bytes_(budget.charge(bytes) ? bytes : 0),
                                                      ok_(bytes_ == bytes) {}
  ~Charge() { budget_.release(bytes_); }
  Charge(const Charge&) = delete;
  Charge& operator=(const Charge&) = delete;
  bool ok() const { return ok_; }

 private:
  MemoryBudget& budget_;
  std::uint64_t bytes_;
  bool ok_;
};

}  // namespace

// Reads from the reader's current position, and never past source.end.
DecodeResult decode_dib(BufferedReader& reader, MemoryBudget& budget, const DibSource& source) {
  const std::uint64_t start = reader.position();
  if (source.end > reader.file_size() || start > source.end) return std::nullopt;
  auto left = [&] { return source.end > reader.position() ? source.end - reader.position() : 0; };

  std::uint8_t h[124];
  if (left() < 4 || !reader.read_exact(h, 4)) return std::nullopt;
  const std::uint32_t header_size = load_le32(h);
  // Accepted sizes are 12 (core), 40 (INFO), 52 and 56 (V2, V3), 108 (V4) and 124 (V5); any other
  // size, 64 included, is refused.
  if (header_size != 12 && header_size != 40 && header_size != 52 && header_size != 56 && header_size != 108 &&
      header_size != 124) {
    return std::nullopt;
  }
  if (left() < header_size - 4 || !reader.read_exact(h + 4, header_size - 4)) return std::nullopt;

  const bool core = header_size == 12;
  std::int64_t width, height;
  unsigned bits;
  std::uint32_t compression = kRgb, colours_used = 0;
  if (core) {
    // A core header stores unsigned 16-bit width and height and has no compression field, so it is
    // always kRgb.
    width = load_le16(h + 4);
    height = load_le16(h + 6);
    bits = load_le16(h + 10);
  } else {
    // Signed 32-bit fields: a negative height marks top-down rows.
    width = static_cast<std::int32_t>(load_le32(h + 4));
    height = static_cast<std::int32_t>(load_le32(h + 8));
    bits = load_le16(h + 14);
    compression = load_le32(h + 16);
    colours_used = load_le32(h + 32);
  }
  const bool top_down = height < 0;
  if (top_down) height = -height;
  // An icon's height counts its image and its AND mask together, so 32×64 in the header means 32
  // rows of picture.
  if (source.icon) height /= 2;
  if (width <= 0 || height <= 0 || width > UINT32_MAX || height > UINT32_MAX) return std::nullopt;

  const bool valid = (compression == kRgb && (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 ||
                                               bits == 32)) ||
                     (compression == kRle8 && bits == 8) || (compression == kRle4 && bits == 4) ||
                     ((compression == kBitFields || compression == kAlphaBitFields) && (bits == 16 || bits == 32));
  if (!valid || (core && bits == 16) || (core && bits == 32)) return std::nullopt;
  const bool rle = compression == kRle8 || compression == kRle4;
  // RLE data must be bottom-up and is not accepted inside an icon.
  if (rle && (top_down || source.icon)) return std::nullopt;

  // Bit fields: defaults, those in a V2+ header, or those after an INFO header.
  std::uint32_t masks[4] = {0, 0, 0, 0};
  // Default masks are 5-5-5 for 16 bits and 8-8-8 for 32 bits; the top byte is alpha only in
  // icons.
  if (bits == 16) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  if (bits == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF, masks[3] = source.icon ? 0xFF000000 : 0;
  if (compression == kBitFields || compression == kAlphaBitFields) {
    std::uint8_t m[16] = {};
    // Masks come from a V2+ header at offset 40 (RGB for a 52-byte V2 header, alpha also from 56
    // bytes up) or from the 12 or 16 bytes after an INFO header. Bytes that are not read stay
    // zero, leaving no alpha mask. With kRgb compression the defaults are kept.
    if (header_size >= 52) {
      std::memcpy(m, h + 40, header_size >= 56 ? 16 : 12);
    } else {
      const unsigned count = compression == kAlphaBitFields ? 16 : 12;
      if (left() < count || !reader.read_exact(m, count)) return std::nullopt;
    }
    for (int c = 0; c < 4; ++c) masks[c] = load_le32(m + 4 * c);
  }

  // Icons always get an alpha channel, which the AND mask or the 32-bit alpha fills.
  const SampleLayout layout = (source.icon || masks[3] != 0) ? SampleLayout::Rgba8 : SampleLayout::Rgb8;
  const auto w = static_cast<std::uint32_t>(width), hgt = static_cast<std::uint32_t>(height);
  if (!budget.charge_samples(w, hgt, layout)) return std::nullopt;

  // The palette: BGR triples after a core header, BGRX quads otherwise.
  std::uint8_t palette[256][3] = {};
  const unsigned entry_bytes = core ? 3 : 4;
  std::uint64_t entries = colours_used;
  // A palette image with colours_used of 0, or a core header, has 2^bits entries. Entries beyond
  // 256 are read but dropped, and any index without an entry stays black.
  if (bits <= 8 && (entries == 0 || core)) entries = 1u << bits;
  if (entries * entry_bytes > left()) return std::nullopt;
  for (std::uint64_t i = 0; i < entries; ++i) {
    std::uint8_t e[4];
    if (!reader.read_exact(e, entry_bytes)) return std::nullopt;
    if (bits <= 8 && i < 256) palette[i][0] = e[2], palette[i][1] = e[1], palette[i][2] = e[0];
  }

  if (source.pixel_offset) {
    // The pixel offset may not point before the palette's start or past the end.
    if (*source.pixel_offset < reader.position() - entries * entry_bytes || *source.pixel_offset > source.end ||
        !reader.seek(*source.pixel_offset)) {
      return std::nullopt;
    }
  }

  // Rows are padded to 4 bytes: 5 pixels at 24 bits is 120 bits, so (120+31)/32*4 = 16 bytes.
  const std::uint64_t stride = (std::uint64_t{w} * bits + 31) / 32 * 4;
  if (!rle && stride * hgt > left()) return std::nullopt;
  // RLE length is unknown ahead, so only one code pair is required here.
  if (rle && left() < 2) return std::nullopt;

  auto image = DecodedImage::allocate(w, hgt, layout);
  if (!image) return std::nullopt;
  const unsigned channels = channel_count(layout);
  const std::size_t row_bytes = image->row_bytes();
  std::uint8_t* samples = image->samples.as<std::uint8_t>();
  auto out_row = [&](std::uint64_t file_row) {
    // Bottom-up files store their last row first: with hgt 10, file row 0 lands in row 9.
    const std::uint64_t y = top_down ? file_row : hgt - 1 - file_row;
    return samples + y * row_bytes;
  };
  auto put = [&](std::uint8_t* out, const std::uint8_t* rgb, std::uint8_t alpha) {
    out[0] = rgb[0], out[1] = rgb[1], out[2] = rgb[2];
    if (channels == 4) out[3] = alpha;
  };

  if (rle) {
    // Zeroed first, so pixels the stream skips or never reaches stay black.
    std::memset(samples, 0, image->samples.size());
    auto next = [&]() -> std::optional<std::uint8_t> {
      if (left() == 0) return std::nullopt;
      return reader.read_byte();
    };
    const bool four = compression == kRle4;
    std::uint64_t x = 0, y = 0;  // y counts rows from the bottom
    // Pixels outside the picture are dropped but still advance x.
    auto plot = [&](unsigned index) {
      if (x < w && y < hgt) put(out_row(y) + x * channels, palette[index], 255);
      ++x;
    };
    for (;;) {
      // Decoding stops once y passes the top or at the end-of-bitmap code; running out of data
      // before either fails the decode.
      if (y >= hgt) break;
      const auto count = next();
      const auto value = next();
      if (!count || !value) return std::nullopt;
      if (*count > 0) {
        // An encoded run repeats its value count times; RLE4 alternates the high and low nibble,
        // so count 5 with 0x12 gives 1,2,1,2,1.
        for (unsigned i = 0; i < *count; ++i) plot(four ? ((i % 2) ? *value & 15 : *value >> 4) : *value);
        continue;
      }
      // After a zero count, value 0 ends the line, 1 ends the bitmap, 2 is a delta move, and 3 or
      // more starts an absolute run.
      if (*value == 0) {
        x = 0, ++y;
      } else if (*value == 1) {
        break;
      } else if (*value == 2) {
        const auto dx = next();
        const auto dy = next();
        if (!dx || !dy) return std::nullopt;
        x += *dx, y += *dy;
      } else {
        const unsigned n = *value;
        const unsigned bytes = four ? (n + 1) / 2 : n;
        std::uint8_t data[256];
        // The absolute data is padded to an even byte count: RLE4 with n=5 reads 3 bytes plus 1
        // pad. The largest read is 256 bytes, for RLE8 with n=255, which fits data.
        if (left() < bytes + (bytes & 1) || !reader.read_exact(data, bytes + (bytes & 1))) return std::nullopt;
        for (unsigned i = 0; i < n; ++i) plot(four ? ((i % 2) ? data[i / 2] & 15 : data[i / 2] >> 4) : data[i]);
      }
    }
    return image;
  }

  // The row buffer's bytes are held for the rest of the decode and released by Charge on every
  // exit.
  Charge row_charge(budget, stride);
  if (!row_charge.ok()) return std::nullopt;
  auto row_buffer = SampleBuffer::allocate(static_cast<std::size_t>(stride));
  if (!row_buffer) return std::nullopt;
  const std::span<std::uint8_t> row(row_buffer->as<std::uint8_t>(), row_buffer->size());
  const Field fields[4] = {Field(masks[0]), Field(masks[1]), Field(masks[2]), Field(masks[3])};
  bool any_alpha = false;
  for (std::uint64_t r = 0; r < hgt; ++r) {
    if (!reader.read_exact(row.data(), row.size())) return std::nullopt;
    std::uint8_t* out = out_row(r);
    for (std::uint32_t x = 0; x < w; ++x, out += channels) {
      if (bits <= 8) {
        const std::uint64_t bit = std::uint64_t{x} * bits;
        // Packed indices run from the most significant bit: at 4 bits, x=3 is bit 12, the low
        // nibble of byte 1.
        const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        put(out, palette[index], 255);
      } else if (bits == 24) {
        // Stored as BGR, so the channels are reversed.
        const std::uint8_t rgb[3] = {row[x * 3 + 2], row[x * 3 + 1], row[x * 3]};
        put(out, rgb, 255);
      } else {
        const std::uint32_t pixel = bits == 16 ? load_le16(&row[x * 2]) : load_le32(&row[x * 4]);
        const std::uint8_t rgb[3] = {fields[0](pixel), fields[1](pixel), fields[2](pixel)};
        const std::uint8_t alpha = masks[3] != 0 ? fields[3](pixel) : 255;
        // Records whether any pixel has nonzero alpha, which decides the two fixes below.
        any_alpha = any_alpha || alpha != 0;
        put(out, rgb, alpha);
      }
    }
  }

  // Writers that declare an alpha field and leave it zero mean an opaque
  // picture, not an invisible one.
  if (!source.icon && masks[3] != 0 && !any_alpha) {
    // The layout is Rgba8 here because masks[3] is nonzero, so every fourth byte from index 3 is
    // alpha.
    for (std::size_t i = 3; i < image->samples.size(); i += 4) samples[i] = 255;
  }

  // An icon's AND mask gives the alpha of every entry without an alpha
  // channel of its own (a 32-bit entry whose alpha is all zero included).
  if (source.icon && !(bits == 32 && any_alpha)) {
    // The AND mask has one bit per pixel with rows padded to 4 bytes, so w=20 gives 4 bytes. The
    // row buffer is reused, since its stride is never smaller.
    const std::uint64_t mask_stride = (std::uint64_t{w} + 31) / 32 * 4;
    const bool have_mask = mask_stride * hgt <= left();
    // Only 32-bit entries may lack the mask; they then come out fully opaque.
    if (!have_mask && bits != 32) return std::nullopt;
    for (std::uint64_t r = 0; r < hgt; ++r) {
      if (have_mask && !reader.read_exact(row.data(), mask_stride)) return std::nullopt;
      std::uint8_t* out = out_row(r);
      for (std::uint32_t x = 0; x < w; ++x) {
        // Mask bits run from the most significant bit, and a set bit marks a transparent pixel.
        const bool transparent = have_mask && ((row[x / 8] >> (7 - x % 8)) & 1);
        out[x * 4 + 3] = transparent ? 0 : 255;
      }
    }
  }
  return image;
}

}  // namespace glimbra::imaging
