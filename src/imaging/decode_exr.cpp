// OpenEXR through the library's RGBA interface: every file it can read as
// RGBA (scanline or tiled, any compression, luminance-chroma included) comes
// out with its half samples widened to float, RgbaF32 when the file has an
// alpha channel and RgbF32 otherwise. Values are kept as they are, above 1.0
// and below 0.0 included. Pixels outside the data window are not part of the
// picture; the data window's top-left is the picture's origin.
//
// The library reads through the BufferedReader and reports failures by
// exceptions, which end here. Before the library sees the file, the first
// header is scanned for its data window, so that a header declaring more
// samples than the budget is refused before any table or pixel is allocated.
#include <Iex.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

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

struct Window {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The data window of the first header, read by hand; the reader is left
// somewhere inside the header.
std::optional<Window> scan_data_window(BufferedReader& reader) {
  std::uint8_t start[8];
  static constexpr std::uint8_t kMagic[4] = {0x76, 0x2F, 0x31, 0x01};
  if (!reader.read_exact(start, sizeof start) || std::memcmp(start, kMagic, 4) != 0) return std::nullopt;
  for (;;) {
    const auto name = read_name(reader);
    if (!name || name->empty()) return std::nullopt;  // the header ended without one
    const auto type = read_name(reader);
    std::uint8_t size_bytes[4];
    if (!type || !reader.read_exact(size_bytes, 4)) return std::nullopt;
    const std::uint32_t size = load_le32(size_bytes);
    if (size > reader.remaining()) return std::nullopt;
    if (*name != "dataWindow") {
      if (!reader.skip(size)) return std::nullopt;
      continue;
    }
    std::uint8_t box[16];
    if (*type != "box2i" || size != sizeof box || !reader.read_exact(box, sizeof box)) return std::nullopt;
    const auto corner = [&](int i) { return static_cast<std::int64_t>(static_cast<std::int32_t>(load_le32(box + 4 * i))); };
    const std::int64_t width = corner(2) - corner(0) + 1;
    const std::int64_t height = corner(3) - corner(1) + 1;
    if (width <= 0 || height <= 0 || width > UINT32_MAX || height > UINT32_MAX) return std::nullopt;
    return Window{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  }
}

DecodeResult read_pixels(BufferedReader& reader, MemoryBudget& budget) {
  ReaderStream stream(reader);
  Imf::RgbaInputFile file(stream, 0);
  const Imath::Box2i window = file.dataWindow();
  const auto width = static_cast<std::uint32_t>(std::int64_t{window.max.x} - window.min.x + 1);
  const auto height = static_cast<std::uint32_t>(std::int64_t{window.max.y} - window.min.y + 1);
  const bool alpha = (file.channels() & Imf::WRITE_A) != 0;
  const SampleLayout layout = alpha ? SampleLayout::RgbaF32 : SampleLayout::RgbF32;
  if (!budget.charge_samples(width, height, layout)) return std::nullopt;

  // Half samples arrive a band of rows at a time.
  constexpr std::uint32_t kBand = 16;
  const std::uint64_t band_bytes = std::uint64_t{width} * kBand * sizeof(Imf::Rgba);
  if (!budget.charge(band_bytes)) return std::nullopt;
  auto band = SampleBuffer::allocate(static_cast<std::size_t>(band_bytes));
  if (!band) return std::nullopt;
  auto image = DecodedImage::allocate(width, height, layout);
  if (!image) return std::nullopt;

  const unsigned channels = channel_count(layout);
  for (std::uint32_t top = 0; top < height; top += kBand) {
    const std::uint32_t rows = std::min(kBand, height - top);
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

}  // namespace

DecodeResult decode_exr(BufferedReader& reader, MemoryBudget& budget) {
  const auto window = scan_data_window(reader);
  // The smallest layout the file can yield bounds it from below.
  if (!window || !sample_bytes(window->width, window->height, SampleLayout::RgbF32) ||
      *sample_bytes(window->width, window->height, SampleLayout::RgbF32) > budget.remaining() ||
      !reader.seek(0)) {
    return std::nullopt;
  }
  try {
    return read_pixels(reader, budget);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace glimbra::imaging
