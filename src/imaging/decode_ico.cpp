// Windows icons (and cursors, which share the container): one entry is
// decoded, the largest by its real pixel count, then the deepest. Sizes and
// depths are read from each entry's own PNG or DIB header, since the
// directory stores 256 and above as 0 and writers often leave its depth out.
// PNG entries decode as PNG does; DIB entries come out Rgba8, their AND mask
// giving the alpha (see dib.hpp).
#include <cstdint>
#include <cstring>
#include <optional>

#include "imaging/byte_order.hpp"
#include "imaging/decoders.hpp"
#include "imaging/dib.hpp"

namespace glimbra::imaging {

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

struct Entry {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  bool png = false;
  std::uint64_t pixels = 0;
  unsigned depth = 0;
};

// The entry's real size and depth from the first bytes of its image; nothing
// when they are neither a PNG header nor a DIB header.
std::optional<Entry> inspect(BufferedReader& reader, std::uint64_t offset, std::uint64_t size) {
  std::uint8_t h[26];
  if (size < sizeof h || !reader.seek(offset) || !reader.read_exact(h, sizeof h)) return std::nullopt;
  Entry entry{offset, size};
  if (std::memcmp(h, kPngSignature, 8) == 0) {
    if (std::memcmp(h + 12, "IHDR", 4) != 0) return std::nullopt;
    static constexpr unsigned kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    const unsigned colour_type = h[25];
    if (colour_type > 6 || kChannels[colour_type] == 0) return std::nullopt;
    entry.png = true;
    entry.pixels = std::uint64_t{load_be32(h + 16)} * load_be32(h + 20);
    entry.depth = h[24] * kChannels[colour_type];
    return entry;
  }
  const std::uint32_t header_size = load_le32(h);
  if (header_size < 40) return std::nullopt;  // icons carry INFO headers or later
  const auto width = static_cast<std::int32_t>(load_le32(h + 4));
  const auto height = static_cast<std::int32_t>(load_le32(h + 8));
  if (width <= 0 || height == 0 || height == INT32_MIN) return std::nullopt;
  entry.pixels = std::uint64_t(width) * (static_cast<std::uint64_t>(height < 0 ? -std::int64_t{height} : height) / 2);
  entry.depth = load_le16(h + 14);
  return entry;
}

}  // namespace

DecodeResult decode_ico(BufferedReader& reader, MemoryBudget& budget) {
  std::uint8_t h[6];
  if (!reader.read_exact(h, sizeof h)) return std::nullopt;
  const unsigned type = load_le16(h + 2);
  const unsigned count = load_le16(h + 4);
  if (load_le16(h) != 0 || (type != 1 && type != 2) || count == 0) return std::nullopt;
  if (std::uint64_t{count} * 16 > reader.remaining()) return std::nullopt;

  // The directory, at most 1 MiB, is held while the entries are looked at.
  const std::uint64_t directory_bytes = std::uint64_t{count} * 16;
  if (!budget.charge(directory_bytes)) return std::nullopt;
  auto directory_buffer = SampleBuffer::allocate(static_cast<std::size_t>(directory_bytes));
  const bool listed = directory_buffer && reader.read_exact(directory_buffer->data(), directory_buffer->size());
  if (!listed) return std::nullopt;
  const auto* directory = directory_buffer->as<std::uint8_t>();

  std::optional<Entry> best;
  for (unsigned i = 0; i < count; ++i) {
    const std::uint8_t* d = &directory[std::size_t{i} * 16];
    const std::uint64_t size = load_le32(d + 8);
    const std::uint64_t offset = load_le32(d + 12);
    if (offset > reader.file_size() || size > reader.file_size() - offset) continue;
    const auto entry = inspect(reader, offset, size);
    if (!entry) continue;
    if (!best || entry->pixels > best->pixels || (entry->pixels == best->pixels && entry->depth > best->depth)) {
      best = entry;
    }
  }
  directory_buffer.reset();
  budget.release(directory_bytes);
  if (!best || !reader.seek(best->offset)) return std::nullopt;

  if (!best->png) return decode_dib(reader, budget, DibSource{std::nullopt, best->offset + best->size, true});

  // The PNG stream is handed over in memory; its bytes count against the
  // budget while the decoder runs.
  if (!budget.charge(best->size)) return std::nullopt;
  auto png = SampleBuffer::allocate(static_cast<std::size_t>(best->size));
  DecodeResult result;
  if (png && reader.read_exact(png->data(), png->size())) {
    result = decode_png_bytes(png->as<std::uint8_t>(), png->size(), budget);
  }
  budget.release(best->size);
  return result;
}

}  // namespace glimbra::imaging
