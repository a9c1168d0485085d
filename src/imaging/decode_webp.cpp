// WebP through libwebp: still pictures directly, animations through the
// demuxing decoder, which gives the first frame on its canvas.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include "imaging/decoders.hpp"

namespace glimbra::imaging {

namespace {

struct AnimDecoderDelete {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

DecodeResult first_animation_frame(const WebPData& data, bool alpha, MemoryBudget& budget) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return std::nullopt;
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDelete> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return std::nullopt;
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info) || info.canvas_width == 0 || info.canvas_height == 0) {
    return std::nullopt;
  }
  const SampleLayout layout = alpha ? SampleLayout::Rgba8 : SampleLayout::Rgb8;
  // The decoder keeps its own RGBA canvas besides ours.
  if (!budget.charge_samples(info.canvas_width, info.canvas_height, layout) ||
      !budget.charge_samples(info.canvas_width, info.canvas_height, SampleLayout::Rgba8)) {
    return std::nullopt;
  }
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) return std::nullopt;
  auto image = DecodedImage::allocate(info.canvas_width, info.canvas_height, layout);
  if (!image) return std::nullopt;
  const std::size_t pixels = static_cast<std::size_t>(info.canvas_width) * info.canvas_height;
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
    return first_animation_frame(data, alpha, budget);
  }
  if (features.width <= 0 || features.height <= 0) return std::nullopt;
  const auto width = static_cast<std::uint32_t>(features.width), height = static_cast<std::uint32_t>(features.height);
  const SampleLayout layout = alpha ? SampleLayout::Rgba8 : SampleLayout::Rgb8;
  if (!budget.charge_samples(width, height, layout)) return std::nullopt;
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
