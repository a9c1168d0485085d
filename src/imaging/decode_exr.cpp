// OpenEXR: every file the library can read (scanline or tiled, any
// compression) comes out as RgbaF32 when it has an alpha channel and RgbF32
// otherwise. Values are kept as they are, above 1.0 and below 0.0 included.
// Pixels outside the data window are not part of the picture; the data
// window's top-left is the picture's origin.
//
// R, G, B and A are read by the library straight into the picture as 32-bit
// floats: FLOAT samples arrive unchanged, HALF ones widened exactly and UINT
// ones converted by the library. Only luminance-chroma files (a Y, RY or BY
// channel) go through the library's RGBA interface, which alone turns them
// into RGB, and that interface carries half samples.
//
// The library reads through the BufferedReader and reports failures by
// exceptions, which end here. Before the library sees the file, its headers
// are scanned by hand, so that a header declaring more samples and working
// memory than the budget, an attribute larger than the file or an offset
// table that the file cannot hold is refused before the library allocates
// for it.
#include <Iex.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfRgbaFile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "imaging/byte_order.hpp"
#include "imaging/decoders.hpp"

namespace glimbra::imaging {

namespace {

class ReaderStream final : public Imf::IStream {
 public:
  explicit ReaderStream(BufferedReader& reader) : Imf::IStream("exr"), reader_(reader) {}

  bool read(char c[], int n) override {
    if (n < 0 || !reader_.read_exact(c, static_cast<std::size_t>(n))) throw Iex::InputExc("short EXR file");
    return reader_.remaining() > 0;
  }
  std::uint64_t tellg() override { return reader_.position(); }
  void seekg(std::uint64_t position) override {
    if (!reader_.seek(position)) throw Iex::InputExc("seek past the end of the EXR file");
  }

 private:
  BufferedReader& reader_;
};

// A zero-terminated attribute or type name of at most 255 bytes.
std::optional<std::string> read_name(BufferedReader& reader) {
  std::string name;
  for (;;) {
    const auto byte = reader.read_byte();
    if (!byte) return std::nullopt;
    if (*byte == 0) return name;
    if (name.size() >= 255) return std::nullopt;
    name.push_back(static_cast<char>(*byte));
  }
}

// What the library will allocate for one part, taken from that part's
// header: the picture size, the chunk offset table, one 8-byte entry per
// chunk, that the file itself must hold, and its working memory for reading
// chunks (see working_bytes).
struct PartSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t table_bytes = 0;
  std::uint64_t working_bytes = 0;
};

// The bytes of one pixel over every channel of a "chlist" value of `size`
// bytes (subsampling ignored, so an upper bound), and whether the channels
// are luminance and chroma; nothing when the list is malformed.
struct ChannelBytes {
  std::uint64_t pixel = 0;
  bool luminance_chroma = false;
};
std::optional<ChannelBytes> read_channels(BufferedReader& reader, std::uint32_t size) {
  ChannelBytes channels;
  std::uint64_t used = 0;
  for (;;) {
    const auto name = read_name(reader);
    if (!name) return std::nullopt;
    used += name->size() + 1;
    if (used > size) return std::nullopt;
    if (name->empty()) break;
    std::uint8_t entry[16];
    if (size - used < sizeof entry || !reader.read_exact(entry, sizeof entry)) return std::nullopt;
    used += sizeof entry;
    channels.pixel += load_le32(entry) == 1 ? 2 : 4;  // HALF, or UINT and FLOAT
    channels.luminance_chroma = channels.luminance_chroma || *name == "Y" || *name == "RY" || *name == "BY";
  }
  if (!reader.skip(size - used)) return std::nullopt;
  return channels;
}

// The library reads a chunk (a tile, or a band of scanlines) into a buffer
// of its own, and its decompressor keeps about twice that again; reading
// tiles by scanlines caches a whole row of tiles; luminance-chroma files are
// filtered through some sixty lines of half RGBA.
std::uint64_t working_bytes(const PartSize& part, std::uint64_t chunk_pixels, std::uint64_t cached_pixels,
                            const ChannelBytes& channels) {
  constexpr std::uint64_t kChunkCopies = 4;
  constexpr std::uint64_t kChromaFilterLines = 64;
  std::uint64_t bytes = part.table_bytes + (kChunkCopies * chunk_pixels + cached_pixels) * channels.pixel;
  if (channels.luminance_chroma) bytes += kChromaFilterLines * std::uint64_t{part.width} * 8;
  return bytes;
}

// Lines per scanline chunk by compression (NONE, RLE, ZIPS, ZIP, PIZ, PXR24,
// B44, B44A, DWAA, DWAB); 0 for a compression this library version lacks.
unsigned lines_per_chunk(std::uint8_t compression) {
  static constexpr unsigned kLines[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
  return compression < std::size(kLines) ? kLines[compression] : 0;
}

// Scans one header to its terminating empty name. Every attribute's size is
// checked against the file, as the library allocates each before reading it.
// Nothing for a malformed header; an empty PartSize for the empty header that
// ends a multi-part file's header list.
std::optional<PartSize> scan_header(BufferedReader& reader, bool tiled_file) {
  std::optional<std::int64_t> width, height;
  std::optional<std::uint8_t> compression;
  std::uint32_t tile_width = 0, tile_height = 0;
  std::optional<ChannelBytes> channels;
  bool tiled = tiled_file;
  bool first = true;
  for (;; first = false) {
    const auto name = read_name(reader);
    if (!name) return std::nullopt;
    if (name->empty()) break;
    const auto type = read_name(reader);
    std::uint8_t size_bytes[4];
    if (!type || !reader.read_exact(size_bytes, 4)) return std::nullopt;
    const std::uint32_t size = load_le32(size_bytes);
    if (size > reader.remaining()) return std::nullopt;
    if (*name == "channels" && *type == "chlist") {
      channels = read_channels(reader, size);
      if (!channels) return std::nullopt;
      continue;
    }
    std::uint8_t value[16];
    const bool wanted = (*name == "dataWindow" && *type == "box2i" && size == 16) ||
                        (*name == "compression" && *type == "compression" && size == 1) ||
                        (*name == "tiles" && *type == "tiledesc" && size == 9) ||
                        (*name == "type" && *type == "string" && size <= sizeof value);
    if (!wanted) {
      if (!reader.skip(size)) return std::nullopt;
      continue;
    }
    if (!reader.read_exact(value, size)) return std::nullopt;
    if (*name == "dataWindow") {
      const auto corner = [&](int i) { return std::int64_t{static_cast<std::int32_t>(load_le32(value + 4 * i))}; };
      width = corner(2) - corner(0) + 1;
      height = corner(3) - corner(1) + 1;
    } else if (*name == "compression") {
      compression = value[0];
    } else if (*name == "tiles") {
      tile_width = load_le32(value);
      tile_height = load_le32(value + 4);
    } else {
      tiled = std::string_view(reinterpret_cast<const char*>(value), size).starts_with("tiled");
    }
  }
  if (first) return PartSize{};
  if (!width || !height || !compression || !channels || *width <= 0 || *height <= 0 || *width > UINT32_MAX ||
      *height > UINT32_MAX) {
    return std::nullopt;
  }
  PartSize part{static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height), 0, 0};
  std::uint64_t chunks = 0, chunk_pixels = 0, cached_pixels = 0;
  if (tiled) {
    if (tile_width == 0 || tile_height == 0) return std::nullopt;
    // The full-resolution level alone; mipmap levels add less than as much again.
    chunks = ((part.width + std::uint64_t{tile_width} - 1) / tile_width) *
             ((part.height + std::uint64_t{tile_height} - 1) / tile_height);
    chunk_pixels = std::uint64_t{tile_width} * tile_height;
    cached_pixels = std::uint64_t{part.width} * tile_height;
  } else {
    const unsigned lines = lines_per_chunk(*compression);
    if (lines == 0) return std::nullopt;
    chunks = (part.height + std::uint64_t{lines} - 1) / lines;
    chunk_pixels = std::uint64_t{part.width} * lines;
  }
  part.table_bytes = chunks * 8;
  part.working_bytes = working_bytes(part, chunk_pixels, cached_pixels, *channels);
  return part;
}

// Checks every header against the budget and the file before the library
// sees any of them, and gives what the library will need besides the picture
// (the first part's working memory and every part's offset table); the
// reader is left somewhere after the headers.
std::optional<std::uint64_t> headers_fit(BufferedReader& reader, std::uint64_t budget_left) {
  std::uint8_t start[8];
  static constexpr std::uint8_t kMagic[4] = {0x76, 0x2F, 0x31, 0x01};
  if (!reader.read_exact(start, sizeof start) || std::memcmp(start, kMagic, 4) != 0) return std::nullopt;
  const bool tiled = (start[5] & 0x02) != 0;
  const bool multi_part = (start[5] & 0x10) != 0;
  std::uint64_t tables = 0, working = 0;
  for (bool first = true;; first = false) {
    const auto part = scan_header(reader, tiled && !multi_part);
    if (!part) return std::nullopt;
    if (part->width == 0) {
      if (first || !multi_part) return std::nullopt;
      break;
    }
    // Only the first part is decoded; the smallest layout bounds it from below.
    const auto samples = sample_bytes(part->width, part->height, SampleLayout::RgbF32);
    if (first && (!samples || *samples > budget_left || part->working_bytes > budget_left - *samples)) {
      return std::nullopt;
    }
    tables += part->table_bytes;
    working += first ? part->working_bytes : part->table_bytes;
    if (!multi_part) break;
  }
  if (tables > reader.remaining()) return std::nullopt;
  return working;
}

// The picture's size from the data window; nothing for an empty one.
std::optional<std::pair<std::uint32_t, std::uint32_t>> window_size(const Imath::Box2i& window) {
  if (window.max.x < window.min.x || window.max.y < window.min.y) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(std::int64_t{window.max.x} - window.min.x + 1),
                   static_cast<std::uint32_t>(std::int64_t{window.max.y} - window.min.y + 1)};
}

// The address the library takes as pixel (0, 0) of a slice whose data window
// pixel (min.x, min.y) is at `first`, reckoned without forming an
// out-of-range pointer.
char* slice_origin(std::byte* first, const Imath::Box2i& window, std::size_t x_stride, std::size_t y_stride) {
  const std::int64_t offset = std::int64_t{window.min.x} * static_cast<std::int64_t>(x_stride) +
                              std::int64_t{window.min.y} * static_cast<std::int64_t>(y_stride);
  return reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(first) - static_cast<std::uintptr_t>(offset));
}

bool has_luminance_chroma(const Imf::ChannelList& channels) {
  return channels.findChannel("Y") != nullptr || channels.findChannel("RY") != nullptr ||
         channels.findChannel("BY") != nullptr;
}

// R, G, B and, when the file has it, A, each converted by the library to
// float as it lands in the picture. A missing colour channel reads as 0, as
// the RGBA interface fills it.
DecodeResult read_rgb_channels(Imf::InputFile& file, MemoryBudget& budget) {
  const Imath::Box2i window = file.header().dataWindow();
  const auto size = window_size(window);
  if (!size) return std::nullopt;
  const auto [width, height] = *size;
  const bool alpha = file.header().channels().findChannel("A") != nullptr;
  const SampleLayout layout = alpha ? SampleLayout::RgbaF32 : SampleLayout::RgbF32;
  if (!budget.charge_samples(width, height, layout)) return std::nullopt;
  auto image = DecodedImage::allocate(width, height, layout);
  if (!image) return std::nullopt;

  static constexpr const char* kNames[] = {"R", "G", "B", "A"};
  const unsigned channels = channel_count(layout);
  const std::size_t pixel_bytes = bytes_per_pixel(layout);
  Imf::FrameBuffer frame;
  for (unsigned c = 0; c < channels; ++c) {
    char* origin = slice_origin(image->samples.data() + c * sizeof(float), window, pixel_bytes, image->row_bytes());
    frame.insert(kNames[c], Imf::Slice(Imf::FLOAT, origin, pixel_bytes, image->row_bytes(), 1, 1, 0.0));
  }
  file.setFrameBuffer(frame);
  file.readPixels(window.min.y, window.max.y);
  return image;
}

DecodeResult read_luminance_chroma(BufferedReader& reader, MemoryBudget& budget) {
  ReaderStream stream(reader);
  Imf::RgbaInputFile file(stream, 0);
  const Imath::Box2i window = file.dataWindow();
  if (window.max.x < window.min.x || window.max.y < window.min.y) return std::nullopt;
  const auto width = static_cast<std::uint32_t>(std::int64_t{window.max.x} - window.min.x + 1);
  const auto height = static_cast<std::uint32_t>(std::int64_t{window.max.y} - window.min.y + 1);
  const bool alpha = (file.channels() & Imf::WRITE_A) != 0;
  const SampleLayout layout = alpha ? SampleLayout::RgbaF32 : SampleLayout::RgbF32;
  if (!budget.charge_samples(width, height, layout)) return std::nullopt;

  // Half samples arrive a band of up to 16 rows at a time, fewer when the
  // budget left is short.
  const std::uint64_t half_row = std::uint64_t{width} * sizeof(Imf::Rgba);
  const std::uint32_t band_rows =
      static_cast<std::uint32_t>(std::min<std::uint64_t>({16, height, budget.remaining() / half_row}));
  if (band_rows == 0) return std::nullopt;
  const std::uint64_t band_bytes = half_row * band_rows;
  if (!budget.charge(band_bytes)) return std::nullopt;
  auto band = SampleBuffer::allocate(static_cast<std::size_t>(band_bytes));
  if (!band) return std::nullopt;
  auto image = DecodedImage::allocate(width, height, layout);
  if (!image) return std::nullopt;

  const unsigned channels = channel_count(layout);
  for (std::uint32_t top = 0; top < height; top += band_rows) {
    const std::uint32_t rows = std::min(band_rows, height - top);
    // The library addresses pixel (x, y) as base + x + y × width, in data
    // window coordinates; the base is reckoned without forming an
    // out-of-range pointer.
    const std::int64_t first_y = std::int64_t{window.min.y} + top;
    const auto origin = reinterpret_cast<std::uintptr_t>(band->data()) -
                        static_cast<std::uintptr_t>((std::int64_t{window.min.x} + first_y * width) *
                                                    static_cast<std::int64_t>(sizeof(Imf::Rgba)));
    file.setFrameBuffer(reinterpret_cast<Imf::Rgba*>(origin), 1, width);
    file.readPixels(static_cast<int>(first_y), static_cast<int>(first_y + rows - 1));
    const auto* from = band->as<Imf::Rgba>();
    for (std::uint32_t r = 0; r < rows; ++r) {
      auto* to = reinterpret_cast<float*>(image->row(top + r));
      for (std::uint32_t x = 0; x < width; ++x, ++from) {
        *to++ = from->r;
        *to++ = from->g;
        *to++ = from->b;
        if (channels == 4) *to++ = from->a;
      }
    }
  }
  return image;
}

DecodeResult read_pixels(BufferedReader& reader, MemoryBudget& budget) {
  {
    ReaderStream stream(reader);
    Imf::InputFile file(stream, 0);
    if (!has_luminance_chroma(file.header().channels())) return read_rgb_channels(file, budget);
  }
  if (!reader.seek(0)) return std::nullopt;
  return read_luminance_chroma(reader, budget);
}

}  // namespace

DecodeResult decode_exr(BufferedReader& reader, MemoryBudget& budget) {
  const auto library_bytes = headers_fit(reader, budget.remaining());
  if (!library_bytes || !reader.seek(0) || !budget.charge(*library_bytes)) return std::nullopt;
  try {
    return read_pixels(reader, budget);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace glimbra::imaging
