// GIF through giflib: the first frame, composed on the logical screen.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "imaging/decoders.hpp"

namespace glimbra::imaging {

namespace {

int read_from_reader(GifFileType* gif, GifByteType* out, int length) {
  auto* reader = static_cast<BufferedReader*>(gif->UserData);
  return length <= 0 ? 0 : static_cast<int>(reader->read(out, static_cast<std::size_t>(length)));
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// Where the frame's rows come from in the file: in order, or in the four
// passes of an interlaced frame.
template <class Row>
bool for_each_line(int height, bool interlaced, Row row) {
  if (!interlaced) {
    for (int y = 0; y < height; ++y) {
      if (!row(y)) return false;
    }
    return true;
  }
  static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = kStart[pass]; y < height; y += kStep[pass]) {
      if (!row(y)) return false;
    }
  }
  return true;
}

}  // namespace

DecodeResult decode_gif(BufferedReader& reader, MemoryBudget& budget) {
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, read_from_reader, &error));
  if (!gif) return std::nullopt;
  const int screen_width = gif->SWidth, screen_height = gif->SHeight;
  if (screen_width <= 0 || screen_height <= 0) return std::nullopt;
  const auto width = static_cast<std::uint32_t>(screen_width), height = static_cast<std::uint32_t>(screen_height);
  if (!budget.charge_samples(width, height, SampleLayout::Rgba8)) return std::nullopt;

  int transparent = -1;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif.get(), &record) != GIF_OK) return std::nullopt;
    if (record == TERMINATE_RECORD_TYPE) return std::nullopt;  // no image at all
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) return std::nullopt;
      while (block != nullptr) {
        if (code == GRAPHICS_EXT_FUNC_CODE && block[0] >= 4) {
          transparent = (block[1] & 0x01) ? block[4] : -1;
        }
        if (DGifGetExtensionNext(gif.get(), &block) != GIF_OK) return std::nullopt;
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) != GIF_OK) return std::nullopt;
    break;
  }

  const GifImageDesc& frame = gif->Image;
  const ColorMapObject* palette = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  if (palette == nullptr || frame.Width <= 0 || frame.Height <= 0) return std::nullopt;
  // One line of indices at a time, composed onto the screen as it comes: a
  // frame far larger than the screen costs one of its lines, not its area.
  const auto frame_width = static_cast<std::size_t>(frame.Width);
  if (!budget.charge(frame_width)) return std::nullopt;
  auto image = DecodedImage::allocate(width, height, SampleLayout::Rgba8);
  auto line = SampleBuffer::allocate(frame_width);
  if (!image || !line) return std::nullopt;
  auto* indices = line->as<GifByteType>();

  // The screen starts transparent; the frame is clipped to it.
  std::memset(image->samples.data(), 0, image->samples.size());
  const int x_begin = std::max(frame.Left, 0);
  const int x_end = std::min(frame.Left + frame.Width, screen_width);
  const bool read = for_each_line(frame.Height, frame.Interlace, [&](int row) {
    if (DGifGetLine(gif.get(), indices, frame.Width) != GIF_OK) return false;
    const int y = frame.Top + row;
    if (y < 0 || y >= screen_height) return true;
    auto* out = reinterpret_cast<std::uint8_t*>(image->row(static_cast<std::uint32_t>(y)));
    for (int x = x_begin; x < x_end; ++x) {
      const int index = indices[x - frame.Left];
      if (index == transparent) continue;
      std::uint8_t* pixel = out + static_cast<std::size_t>(x) * 4;
      if (index < palette->ColorCount) {
        const GifColorType& colour = palette->Colors[index];
        pixel[0] = colour.Red;
        pixel[1] = colour.Green;
        pixel[2] = colour.Blue;
      }
      pixel[3] = 255;  // an index past the palette's end shows black
    }
    return true;
  });
  if (!read) return std::nullopt;
  return image;
}

}  // namespace glimbra::imaging
