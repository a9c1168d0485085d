#include "imaging/png_writer.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "imaging/byte_order.hpp"

namespace glimbra::imaging {

namespace {

constexpr std::uint32_t kMaxChunkLength = 2147483647;

struct PngFormat {
  std::uint8_t colour_type;
  std::uint8_t bit_depth;
};

std::optional<PngFormat> png_format(SampleLayout layout) {
  switch (layout) {
    case SampleLayout::Grey8: return PngFormat{0, 8};
    case SampleLayout::GreyAlpha8: return PngFormat{4, 8};
    case SampleLayout::Rgb8: return PngFormat{2, 8};
    case SampleLayout::Rgba8: return PngFormat{6, 8};
    case SampleLayout::Grey16: return PngFormat{0, 16};
    case SampleLayout::GreyAlpha16: return PngFormat{4, 16};
    case SampleLayout::Rgb16: return PngFormat{2, 16};
    case SampleLayout::Rgba16: return PngFormat{6, 16};
    case SampleLayout::RgbF32:
    case SampleLayout::RgbaF32: return std::nullopt;
  }
  return std::nullopt;
}

// The row's bytes as the file stores them: 16-bit samples big-endian.
void file_order_row(const DecodedImage& image, std::uint32_t y, std::uint8_t* out) {
  const auto* row = reinterpret_cast<const std::uint8_t*>(image.row(y));
  const std::size_t bytes = image.row_bytes();
  if (bytes_per_sample(image.layout) == 1) {
    std::memcpy(out, row, bytes);
    return;
  }
  for (std::size_t i = 0; i < bytes; i += 2) {
    std::uint16_t v;
    std::memcpy(&v, row + i, 2);
    store_be16(out + i, v);
  }
}

std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

// Score of a filtered row: the sum of its bytes read as signed magnitudes.
std::uint64_t score(const std::uint8_t* row, std::size_t size) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const int v = static_cast<std::int8_t>(row[i]);
    sum += static_cast<std::uint64_t>(v < 0 ? -v : v);
  }
  return sum;
}

// Filters every row into `out` (filter byte, then the row) and returns the
// chosen filter types, Sub = 1 to Paeth = 4.
class RowFilter {
 public:
  RowFilter(std::size_t row_bytes, std::size_t pixel_bytes)
      : row_bytes_(row_bytes), bpp_(pixel_bytes), previous_(row_bytes, 0), current_(row_bytes) {
    for (auto& candidate : candidates_) candidate.resize(row_bytes);
  }

  std::uint8_t* current() { return current_.data(); }

  // Filters current() against the previous row into `out`, which receives
  // 1 + row_bytes bytes; returns the filter type chosen.
  std::uint8_t filter_into(std::uint8_t* out) {
    const std::uint8_t* x = current_.data();
    const std::uint8_t* b = previous_.data();
    const std::size_t n = row_bytes_, bpp = bpp_;
    std::uint8_t* sub = candidates_[0].data();
    std::uint8_t* up = candidates_[1].data();
    std::uint8_t* average = candidates_[2].data();
    std::uint8_t* pae = candidates_[3].data();
    for (std::size_t i = 0; i < bpp && i < n; ++i) {
      sub[i] = x[i];
      up[i] = static_cast<std::uint8_t>(x[i] - b[i]);
      average[i] = static_cast<std::uint8_t>(x[i] - (b[i] >> 1));
      pae[i] = static_cast<std::uint8_t>(x[i] - b[i]);  // paeth(0, b, 0) is b
    }
    for (std::size_t i = bpp; i < n; ++i) {
      const int a = x[i - bpp], c = b[i - bpp];
      sub[i] = static_cast<std::uint8_t>(x[i] - a);
      up[i] = static_cast<std::uint8_t>(x[i] - b[i]);
      average[i] = static_cast<std::uint8_t>(x[i] - ((a + b[i]) >> 1));
      pae[i] = static_cast<std::uint8_t>(x[i] - paeth(a, b[i], c));
    }
    // The lowest score wins; on a tie the later filter does.
    std::size_t best = 0;
    std::uint64_t best_score = score(sub, n);
    for (std::size_t f = 1; f < 4; ++f) {
      const std::uint64_t s = score(candidates_[f].data(), n);
      if (s <= best_score) {
        best = f;
        best_score = s;
      }
    }
    out[0] = static_cast<std::uint8_t>(best + 1);
    std::memcpy(out + 1, candidates_[best].data(), n);
    previous_.swap(current_);
    return out[0];
  }

 private:
  std::size_t row_bytes_, bpp_;
  std::vector<std::uint8_t> previous_, current_;
  std::array<std::vector<std::uint8_t>, 4> candidates_;
};

bool write_chunk(ByteSink& sink, const char type[4], const std::uint8_t* data, std::uint32_t length) {
  std::uint8_t header[8];
  store_be32(header, length);
  std::memcpy(header + 4, type, 4);
  std::uint32_t crc = libdeflate_crc32(0, header + 4, 4);
  if (length > 0) crc = libdeflate_crc32(crc, data, length);
  std::uint8_t trailer[4];
  store_be32(trailer, crc);
  return sink.write(header, 8) && (length == 0 || sink.write(data, length)) && sink.write(trailer, 4);
}

struct CompressorDelete {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// The filtered image data of the whole picture: one filter byte per row, then the row.
std::optional<SampleBuffer> filtered_rows(const DecodedImage& image, std::vector<std::uint8_t>* choices) {
  const std::size_t row_bytes = image.row_bytes();
  const std::uint64_t total = static_cast<std::uint64_t>(row_bytes + 1) * image.height;
  auto filtered = SampleBuffer::allocate(static_cast<std::size_t>(total));
  if (!filtered) return std::nullopt;
  RowFilter filter(row_bytes, bytes_per_pixel(image.layout));
  auto* out = filtered->as<std::uint8_t>();
  for (std::uint32_t y = 0; y < image.height; ++y) {
    file_order_row(image, y, filter.current());
    const std::uint8_t type = filter.filter_into(out + static_cast<std::size_t>(y) * (row_bytes + 1));
    if (choices != nullptr) choices->push_back(type);
  }
  return filtered;
}

}  // namespace

bool png_accepts_shape(SampleLayout layout, std::uint32_t width, std::uint32_t height) {
  return png_format(layout).has_value() && width != 0 && height != 0 && width <= kMaxChunkLength &&
         height <= kMaxChunkLength;
}

bool png_accepts(const DecodedImage& image) { return png_accepts_shape(image.layout, image.width, image.height); }

std::optional<std::vector<std::uint8_t>> png_filter_choices(const DecodedImage& image) {
  if (!png_accepts(image)) return std::nullopt;
  std::vector<std::uint8_t> choices;
  if (!filtered_rows(image, &choices)) return std::nullopt;
  return choices;
}

bool encode_png(const DecodedImage& image, ByteSink& sink) {
  if (!png_accepts(image)) return false;
  const PngFormat format = *png_format(image.layout);

  auto filtered = filtered_rows(image, nullptr);
  if (!filtered) return false;

  // Speed before size: the fastest level that still compresses.
  std::unique_ptr<libdeflate_compressor, CompressorDelete> compressor(libdeflate_alloc_compressor(1));
  if (!compressor) return false;
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), filtered->size());
  auto compressed = SampleBuffer::allocate(bound);
  if (!compressed) return false;
  const std::size_t compressed_size = libdeflate_zlib_compress(
      compressor.get(), filtered->data(), filtered->size(), compressed->data(), compressed->size());
  if (compressed_size == 0) return false;
  filtered.reset();

  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::uint8_t ihdr[13];
  store_be32(ihdr, image.width);
  store_be32(ihdr + 4, image.height);
  ihdr[8] = format.bit_depth;
  ihdr[9] = format.colour_type;
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering
  ihdr[12] = 0;  // not interlaced
  if (!sink.write(kSignature, sizeof kSignature) || !write_chunk(sink, "IHDR", ihdr, sizeof ihdr)) return false;

  const auto* data = compressed->as<std::uint8_t>();
  for (std::size_t offset = 0; offset < compressed_size;) {
    const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(kMaxChunkLength, compressed_size - offset));
    if (!write_chunk(sink, "IDAT", data + offset, length)) return false;
    offset += length;
  }
  return write_chunk(sink, "IEND", nullptr, 0);
}

}  // namespace glimbra::imaging
