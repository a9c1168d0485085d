// WebP through libwebp: still pictures directly, animations through the
// demuxing decoder, which gives the first frame on its canvas.
//
// libwebp takes its working memory from the system, so what it will need is
// reckoned from the file's chunks and charged before it runs (the bounds
// follow libwebp's own decoders): a lossless picture is decoded through an
// ARGB copy of its own with a few cache rows; a lossy one needs row caches
// of about a hundred bytes a column, and its alpha a plane of its own, which a
// losslessly compressed alpha needs once more as ARGB; the animation
// decoder keeps two RGBA canvases.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "imaging/byte_order.hpp"
#include "imaging/decoders.hpp"

namespace glimbra::imaging {

namespace {

constexpr std::uint64_t kLosslessCacheRows = 17;  // the top row and NUM_ARGB_CACHE_ROWS
// Per macroblock column libwebp keeps coefficients, prediction and filter
// state and 24 cached rows: about 90 bytes a pixel column.
constexpr std::uint64_t kLossyBytesPerColumn = 128;

// Calls `visit(fourcc, payload, size)` for each RIFF chunk in `data`; stops
// at the first chunk that the data cannot hold.
template <class Visit>
void for_each_chunk(const std::uint8_t* data, std::size_t size, Visit visit) {
  std::size_t at = 0;
  while (size - at >= 8) {
    const std::string_view fourcc(reinterpret_cast<const char*>(data + at), 4);
    const std::uint64_t length = load_le32(data + at + 4);
    if (length > size - at - 8) return;
    if (!visit(fourcc, data + at + 8, static_cast<std::size_t>(length))) return;
    at += 8 + static_cast<std::size_t>(length) + (length & 1);
    if (at > size) return;
  }
}

// How the alpha of a picture made of the chunks in `data` is stored: -1
// without an alpha chunk, 0 raw, 1 losslessly compressed.
int alpha_compression(const std::uint8_t* data, std::size_t size) {
  int compression = -1;
  for_each_chunk(data, size, [&](std::string_view fourcc, const std::uint8_t* payload, std::size_t length) {
    if (fourcc == "ALPH" && length > 0) compression = payload[0] & 3;
    return compression < 0;
  });
  return compression;
}

// libwebp's working memory for one picture of width × height.
std::uint64_t picture_working_bytes(bool lossless, int alpha, std::uint64_t width, std::uint64_t height) {
  const std::uint64_t pixels = width * height;
  const std::uint64_t argb = (pixels + width * kLosslessCacheRows) * 4;
  if (lossless) return argb;
  std::uint64_t bytes = (width + 16) * kLossyBytesPerColumn;
  if (alpha >= 0) bytes += pixels;
  if (alpha == 1) bytes += argb;
  return bytes;
}

// The same for the first frame of an animation, or nothing when the file
// holds no frame that can be read.
std::optional<std::uint64_t> first_frame_working_bytes(const std::uint8_t* file, std::size_t size) {
  std::optional<std::uint64_t> bytes;
  if (size < 12) return bytes;
  for_each_chunk(file + 12, size - 12, [&](std::string_view fourcc, const std::uint8_t* payload, std::size_t length) {
    if (fourcc != "ANMF") return true;
    if (length >= 16) {
      const std::uint64_t width = 1 + (load_le32(payload + 6) & 0xFFFFFF);
      const std::uint64_t height = 1 + (load_le32(payload + 9) & 0xFFFFFF);
      bool lossless = false;
      for_each_chunk(payload + 16, length - 16, [&](std::string_view frame_fourcc, const std::uint8_t*, std::size_t) {
        lossless = lossless || frame_fourcc == "VP8L";
        return true;
      });
      bytes = picture_working_bytes(lossless, alpha_compression(payload + 16, length - 16), width, height);
    }
    return false;
  });
  return bytes;
}

struct AnimDecoderDelete {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

DecodeResult first_animation_frame(const WebPData& data, const WebPBitstreamFeatures& features,
                                   MemoryBudget& budget) {
  if (features.width <= 0 || features.height <= 0) return std::nullopt;
  const auto width = static_cast<std::uint32_t>(features.width), height = static_cast<std::uint32_t>(features.height);
  const bool alpha = features.has_alpha != 0;
  const SampleLayout layout = alpha ? SampleLayout::Rgba8 : SampleLayout::Rgb8;
  // Charged before the decoder is made, as it allocates its canvases then.
  const auto frame_bytes = first_frame_working_bytes(data.bytes, data.size);
  if (!frame_bytes || !budget.charge_samples(width, height, layout) ||
      !budget.charge_samples(width, height, SampleLayout::Rgba8) ||
      !budget.charge_samples(width, height, SampleLayout::Rgba8) || !budget.charge(*frame_bytes)) {
    return std::nullopt;
  }
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return std::nullopt;
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDelete> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return std::nullopt;
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info) || info.canvas_width != width || info.canvas_height != height) {
    return std::nullopt;
  }
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) return std::nullopt;
  auto image = DecodedImage::allocate(width, height, layout);
  if (!image) return std::nullopt;
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  if (alpha) {
    std::memcpy(image->samples.data(), canvas, pixels * 4);
  } else {
    auto* out = image->samples.as<std::uint8_t>();
    for (std::size_t p = 0; p < pixels; ++p) std::memcpy(out + p * 3, canvas + p * 4, 3);
  }
  return image;
}

}  // namespace

DecodeResult decode_webp(BufferedReader& reader, MemoryBudget& budget) {
  // libwebp decodes from memory: the compressed file is charged first.
  const std::uint64_t file_size = reader.remaining();
  if (file_size == 0 || !budget.charge(file_size)) return std::nullopt;
  auto contents = SampleBuffer::allocate(static_cast<std::size_t>(file_size));
  if (!contents || !reader.read_exact(contents->data(), contents->size())) return std::nullopt;
  const auto* bytes = contents->as<std::uint8_t>();

  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes, contents->size(), &features) != VP8_STATUS_OK) return std::nullopt;
  const bool alpha = features.has_alpha != 0;
  if (features.has_animation) {
    const WebPData data{bytes, contents->size()};
    return first_animation_frame(data, features, budget);
  }
  if (features.width <= 0 || features.height <= 0) return std::nullopt;
  const auto width = static_cast<std::uint32_t>(features.width), height = static_cast<std::uint32_t>(features.height);
  const SampleLayout layout = alpha ? SampleLayout::Rgba8 : SampleLayout::Rgb8;
  if (!budget.charge_samples(width, height, layout) ||
      !budget.charge(picture_working_bytes(features.format == 2,
                                           contents->size() > 12 ? alpha_compression(bytes + 12, contents->size() - 12)
                                                                 : -1,
                                           width, height))) {
    return std::nullopt;
  }
  auto image = DecodedImage::allocate(width, height, layout);
  if (!image) return std::nullopt;
  auto* out = image->samples.as<std::uint8_t>();
  const int stride = static_cast<int>(image->row_bytes());
  const std::uint8_t* done = alpha ? WebPDecodeRGBAInto(bytes, contents->size(), out, image->samples.size(), stride)
                                   : WebPDecodeRGBInto(bytes, contents->size(), out, image->samples.size(), stride);
  if (done == nullptr) return std::nullopt;
  return image;
}

}  // namespace glimbra::imaging
