#include "imaging/webp_writer.hpp"

#include <webp/encode.h>

#include <algorithm>

namespace glimbra::imaging {

WebPBytes::~WebPBytes() { WebPFree(data_); }

namespace {

// The library's default preset at 75, then our three fields.
bool configure(WebPConfig& config, float quality) {
  if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 75.0f)) return false;
  config.lossless = 0;
  config.quality = quality;
  config.alpha_compression = 1;
  return true;
}

// An opaque 8-bit RGB picture goes to libwebp's own colour conversion as it
// is. Any other layout is made 8-bit RGBA first, and imported as ARGB: with
// alpha, the library evens out the colours under fully transparent pixels
// in ARGB before it converts them; an opaque picture gives the same YUV
// either way, without the two copies.
bool import_picture(const DecodedImage& image, WebPPicture& picture) {
  if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION) return true;
  const int width = static_cast<int>(image.width);
  if (image.layout == SampleLayout::Rgb8) {
    picture.use_argb = 0;
    WebPPictureImportRGB(&picture, image.samples.as<std::uint8_t>(), width * 3);
    return true;
  }
  auto rgba = to_rgba8(image);
  if (!rgba) return false;
  picture.use_argb = 1;
  WebPPictureImportRGBA(&picture, rgba->samples.as<std::uint8_t>(), width * 4);
  return true;
}

}  // namespace

bool webp_accepts_shape(std::uint32_t width, std::uint32_t height, float quality) {
  if (width == 0 || height == 0 || width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION) return false;
  WebPConfig config;
  return configure(config, quality) && WebPValidateConfig(&config);
}

std::optional<WebPBytes> encode_webp(const DecodedImage& image, float quality) {
  WebPConfig config;
  if (!configure(config, quality)) return std::nullopt;

  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return std::nullopt;
  picture.width = static_cast<int>(std::min<std::uint32_t>(image.width, 1u << 30));
  picture.height = static_cast<int>(std::min<std::uint32_t>(image.height, 1u << 30));
  // A failed import (a size libwebp refuses, or memory) leaves the picture
  // empty, and the encoding below then fails.
  if (!import_picture(image, picture)) return std::nullopt;

  std::optional<WebPBytes> result;
  if (WebPValidateConfig(&config)) {
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    if (WebPEncode(&config, &picture)) {
      result.emplace(writer.mem, writer.size);
    } else {
      WebPMemoryWriterClear(&writer);
    }
  }
  WebPPictureFree(&picture);
  return result;
}

}  // namespace glimbra::imaging
