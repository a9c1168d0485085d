#include "imaging/png_writer.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <bit>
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

// Bytes of the filtered data: each row behind its filter-type byte.
std::optional<std::uint64_t> filtered_bytes(SampleLayout layout, std::uint32_t width, std::uint32_t height) {
  const unsigned __int128 total =
      (static_cast<unsigned __int128>(width) * bytes_per_pixel(layout) + 1) * height;
  if (total > static_cast<unsigned __int128>(SIZE_MAX)) return std::nullopt;
  return static_cast<std::uint64_t>(total);
}

// The four filters of the PNG standard: the byte x less its prediction from
// a (the same byte of the pixel to the left), b (above) and c (above and to
// the left), each counting as 0 where there is no such pixel.
std::uint8_t sub(std::uint8_t x, std::uint8_t a) { return static_cast<std::uint8_t>(x - a); }
std::uint8_t up(std::uint8_t x, std::uint8_t b) { return static_cast<std::uint8_t>(x - b); }
std::uint8_t average(std::uint8_t x, std::uint8_t a, std::uint8_t b) {
  return static_cast<std::uint8_t>(x - ((a + b) >> 1));
}
std::uint8_t paeth(std::uint8_t x, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  // |p - a|, |p - b| and |p - c| for p = a + b - c, without branches and in
  // 16 bits (they lie within 510), so that the loops around them vectorise
  // eight lanes wide.
  const auto distance = [](int v) { return static_cast<std::int16_t>(v < 0 ? -v : v); };
  const std::int16_t pa = distance(b - c), pb = distance(a - c), pc = distance(a + b - 2 * c);
  return static_cast<std::uint8_t>(x - (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
}

// A filtered byte's magnitude read as a signed number (0x80 is 128), in
// byte arithmetic that vectorises sixteen lanes wide.
std::uint8_t magnitude(std::uint8_t filtered) {
  const auto negated = static_cast<std::uint8_t>(-filtered);
  return filtered < negated ? filtered : negated;
}

enum : std::uint8_t { kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// The four filters of a row are scored in one pass that keeps only their
// running sums, and then the winner alone is written: a row costs no memory
// beyond its filtered bytes, however wide it is.
//
// `x` is the row and `b` the row above as the picture holds them; on the
// first row there is no `b` and it counts as zeros. `kBpp` is the filters'
// pixel size in bytes. 16-bit samples held little-endian are filtered as
// they lie: the filters pair every byte with the byte of the same place in
// the pixel to the left and above, which a swap of the two bytes of each
// sample does not change, and a row's score is a sum over its bytes in any
// order. Only the filtered row is turned to file order, `kSwap` being true
// then.
template <unsigned kBpp, bool kSwap>
class RowFilter {
 public:
  // Writes the filter-type byte and the filtered row (n bytes) to `out`
  // and returns the type.
  template <bool kFirstRow>
  static std::uint8_t filter(const std::uint8_t* __restrict x, const std::uint8_t* __restrict b, std::size_t n,
                             std::uint8_t* __restrict out) {
    const std::uint8_t type = choose<kFirstRow>(x, b, n);
    out[0] = type;
    write<kFirstRow>(type, x, b, n, out + 1);
    return type;
  }

 private:
  // The bytes of the first pixel, which has no left neighbour.
  static constexpr std::size_t lead(std::size_t n) { return n < kBpp ? n : kBpp; }

  template <bool kFirstRow>
  static std::uint8_t above(const std::uint8_t* b, std::size_t i) {
    if constexpr (kFirstRow) {
      return 0;
    } else {
      return b[i];
    }
  }

  // The lowest score wins; on a tie the later filter does.
  template <bool kFirstRow>
  static std::uint8_t choose(const std::uint8_t* __restrict x, const std::uint8_t* __restrict b, std::size_t n) {
    std::uint64_t sub_score = 0, up_score = 0, average_score = 0, paeth_score = 0;
    for (std::size_t i = 0; i < lead(n); ++i) {
      const std::uint8_t above_i = above<kFirstRow>(b, i);
      sub_score += magnitude(sub(x[i], 0));
      up_score += magnitude(up(x[i], above_i));
      average_score += magnitude(average(x[i], 0, above_i));
      paeth_score += magnitude(paeth(x[i], 0, above_i, 0));
    }
    // 32-bit sums over stretches short enough that they cannot overflow
    // (128 a byte at most) vectorise better than 64-bit ones.
    constexpr std::size_t kStretch = std::size_t{1} << 24;
    for (std::size_t from = lead(n); from < n; from += kStretch) {
      const std::size_t to = n - from < kStretch ? n : from + kStretch;
      std::uint32_t s = 0, u = 0, v = 0, p = 0;
      for (std::size_t i = from; i < to; ++i) {
        const std::uint8_t a = x[i - kBpp], above_i = above<kFirstRow>(b, i), c = above<kFirstRow>(b, i - kBpp);
        s += magnitude(sub(x[i], a));
        u += magnitude(up(x[i], above_i));
        v += magnitude(average(x[i], a, above_i));
        p += magnitude(paeth(x[i], a, above_i, c));
      }
      sub_score += s, up_score += u, average_score += v, paeth_score += p;
    }
    std::uint8_t best = kSub;
    std::uint64_t best_score = sub_score;
    if (up_score <= best_score) best = kUp, best_score = up_score;
    if (average_score <= best_score) best = kAverage, best_score = average_score;
    if (paeth_score <= best_score) best = kPaeth;
    return best;
  }

  template <bool kFirstRow>
  static void write(std::uint8_t type, const std::uint8_t* __restrict x, const std::uint8_t* __restrict b,
                    std::size_t n, std::uint8_t* __restrict out) {
    const std::size_t m = lead(n);
    switch (type) {
      case kSub:
        for (std::size_t i = 0; i < m; ++i) out[i] = sub(x[i], 0);
        for (std::size_t i = m; i < n; ++i) out[i] = sub(x[i], x[i - kBpp]);
        break;
      case kUp:
        for (std::size_t i = 0; i < n; ++i) out[i] = up(x[i], above<kFirstRow>(b, i));
        break;
      case kAverage:
        for (std::size_t i = 0; i < m; ++i) out[i] = average(x[i], 0, above<kFirstRow>(b, i));
        for (std::size_t i = m; i < n; ++i) {
          out[i] = average(x[i], x[i - kBpp], above<kFirstRow>(b, i));
        }
        break;
      default:
        for (std::size_t i = 0; i < m; ++i) out[i] = paeth(x[i], 0, above<kFirstRow>(b, i), 0);
        for (std::size_t i = m; i < n; ++i) {
          out[i] = paeth(x[i], x[i - kBpp], above<kFirstRow>(b, i), above<kFirstRow>(b, i - kBpp));
        }
        break;
    }
    if constexpr (kSwap) {
      // In a pass of its own the swap vectorises, as the loops above do.
      for (std::size_t i = 0; i < n; i += 2) {
        std::uint16_t sample;
        std::memcpy(&sample, out + i, 2);
        sample = static_cast<std::uint16_t>(sample >> 8 | sample << 8);
        std::memcpy(out + i, &sample, 2);
      }
    }
  }
};

template <unsigned kBpp, bool kSwap>
void filter_rows(const DecodedImage& image, std::uint8_t* out, std::vector<std::uint8_t>* choices) {
  using Filter = RowFilter<kBpp, kSwap>;
  const std::size_t n = image.row_bytes();
  const auto* previous = reinterpret_cast<const std::uint8_t*>(image.row(0));
  std::uint8_t type = Filter::template filter<true>(previous, nullptr, n, out);
  if (choices != nullptr) choices->push_back(type);
  for (std::uint32_t y = 1; y < image.height; ++y) {
    out += n + 1;
    const auto* row = reinterpret_cast<const std::uint8_t*>(image.row(y));
    type = Filter::template filter<false>(row, previous, n, out);
    if (choices != nullptr) choices->push_back(type);
    previous = row;
  }
}

// The filtered image data of the whole picture into `out`, which holds
// filtered_bytes() of it.
void filter_picture(const DecodedImage& image, std::uint8_t* out, std::vector<std::uint8_t>* choices) {
  // 16-bit samples are stored most significant byte first.
  constexpr bool kWide = std::endian::native == std::endian::little;
  switch (image.layout) {
    case SampleLayout::Grey8: return filter_rows<1, false>(image, out, choices);
    case SampleLayout::GreyAlpha8: return filter_rows<2, false>(image, out, choices);
    case SampleLayout::Rgb8: return filter_rows<3, false>(image, out, choices);
    case SampleLayout::Rgba8: return filter_rows<4, false>(image, out, choices);
    case SampleLayout::Grey16: return filter_rows<2, kWide>(image, out, choices);
    case SampleLayout::GreyAlpha16: return filter_rows<4, kWide>(image, out, choices);
    case SampleLayout::Rgb16: return filter_rows<6, kWide>(image, out, choices);
    case SampleLayout::Rgba16: return filter_rows<8, kWide>(image, out, choices);
    case SampleLayout::RgbF32:
    case SampleLayout::RgbaF32: return;
  }
}

// Writes a chunk's length and type at `at` and its CRC behind the `length`
// bytes of data that already follow them; returns the chunk's size.
std::size_t frame_chunk(std::uint8_t* at, const char type[4], std::uint32_t length) {
  store_be32(at, length);
  std::memcpy(at + 4, type, 4);
  store_be32(at + 8 + length, libdeflate_crc32(0, at + 4, std::size_t{4} + length));
  return std::size_t{12} + length;
}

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

// The file is built in one buffer around the zlib stream: the signature and
// IHDR, the IDAT header, the stream, the IDAT CRC and IEND. A stream of one
// chunk (any picture of practical size) then reaches the sink in a single
// write, so that a sink collecting in memory holds the file and no more.
constexpr std::size_t kSignatureBytes = 8;
constexpr std::size_t kIhdrBytes = 12 + 13;
constexpr std::size_t kStreamAt = kSignatureBytes + kIhdrBytes + 8;
constexpr std::size_t kFileTail = 4 + 12;  // the IDAT CRC, IEND

// Beyond the filtered rows and the file: libdeflate's level-1 compressor
// (about 200 KiB) and the smallest block a sink in memory takes (64 KiB).
constexpr std::uint64_t kFixedWorkingBytes = std::uint64_t{1} << 20;
// A stream of several chunks reaches the sink in several writes, past which
// a sink in memory may grow by one of its steps (16 MiB).
constexpr std::uint64_t kSeveralChunksWorkingBytes = std::uint64_t{16} << 20;

std::optional<SampleBuffer> filtered_rows(const DecodedImage& image, std::vector<std::uint8_t>* choices) {
  const auto size = filtered_bytes(image.layout, image.width, image.height);
  if (!size) return std::nullopt;
  auto filtered = SampleBuffer::allocate(static_cast<std::size_t>(*size));
  if (!filtered) return std::nullopt;
  if (choices != nullptr) choices->reserve(image.height);
  filter_picture(image, filtered->as<std::uint8_t>(), choices);
  return filtered;
}

}  // namespace

bool png_accepts_shape(SampleLayout layout, std::uint32_t width, std::uint32_t height) {
  return png_format(layout).has_value() && width != 0 && height != 0 && width <= kMaxChunkLength &&
         height <= kMaxChunkLength;
}

bool png_accepts(const DecodedImage& image) { return png_accepts_shape(image.layout, image.width, image.height); }

std::optional<std::uint64_t> png_working_bytes(SampleLayout layout, std::uint32_t width, std::uint32_t height) {
  if (!png_accepts_shape(layout, width, height)) return std::nullopt;
  const auto filtered = filtered_bytes(layout, width, height);
  if (!filtered || *filtered > std::uint64_t{1} << 60) return std::nullopt;
  // With no compressor named, libdeflate bounds every level's stream.
  const std::uint64_t stream = libdeflate_zlib_compress_bound(nullptr, static_cast<std::size_t>(*filtered));
  const std::uint64_t file = SampleBuffer::footprint(kStreamAt + stream + kFileTail);
  // While compressing: the filtered rows and the file's buffer; then that
  // buffer and the sink's copy of the file, which is no larger.
  std::uint64_t bytes = file + std::max(SampleBuffer::footprint(*filtered), file) + kFixedWorkingBytes;
  if (stream > kMaxChunkLength) bytes += kSeveralChunksWorkingBytes;
  return bytes;
}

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
  if (bound > SIZE_MAX - kStreamAt - kFileTail) return false;
  auto file = SampleBuffer::allocate(kStreamAt + bound + kFileTail);
  if (!file) return false;
  auto* bytes = file->as<std::uint8_t>();
  const std::size_t stream_size = libdeflate_zlib_compress(compressor.get(), filtered->data(), filtered->size(),
                                                           bytes + kStreamAt, bound);
  if (stream_size == 0) return false;
  filtered.reset();
  compressor.reset();

  static constexpr std::uint8_t kSignature[kSignatureBytes] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::memcpy(bytes, kSignature, kSignatureBytes);
  std::uint8_t* ihdr = bytes + kSignatureBytes + 8;
  store_be32(ihdr, image.width);
  store_be32(ihdr + 4, image.height);
  ihdr[8] = format.bit_depth;
  ihdr[9] = format.colour_type;
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering
  ihdr[12] = 0;  // not interlaced
  frame_chunk(bytes + kSignatureBytes, "IHDR", 13);

  if (stream_size <= kMaxChunkLength) {
    std::size_t end = kStreamAt - 8;
    end += frame_chunk(bytes + end, "IDAT", static_cast<std::uint32_t>(stream_size));
    end += frame_chunk(bytes + end, "IEND", 0);
    return sink.write(bytes, end);
  }
  if (!sink.write(bytes, kSignatureBytes + kIhdrBytes)) return false;
  for (std::size_t offset = 0; offset < stream_size;) {
    const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(kMaxChunkLength, stream_size - offset));
    if (!write_chunk(sink, "IDAT", bytes + kStreamAt + offset, length)) return false;
    offset += length;
  }
  return write_chunk(sink, "IEND", nullptr, 0);
}

}  // namespace glimbra::imaging
