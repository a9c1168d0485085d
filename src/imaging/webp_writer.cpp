#include "imaging/webp_writer.hpp"

#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace glimbra::imaging {

WebPBytes::~WebPBytes() { WebPFree(data_); }

namespace {

std::uint8_t from16(std::uint16_t v) { return static_cast<std::uint8_t>((v + 128u) / 257u); }

std::uint8_t from_float(float v) {
  if (!(v > 0.0f)) return 0;  // NaN and everything at or below 0
  if (v >= 1.0f) return 255;
  return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

template <class Sample, class Convert>
void spread(const DecodedImage& image, std::uint8_t* out, Convert convert) {
  const unsigned channels = channel_count(image.layout);
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  const Sample* in = image.samples.as<Sample>();
  for (std::size_t p = 0; p < pixels; ++p, in += channels, out += 4) {
    switch (channels) {
      case 1: out[0] = out[1] = out[2] = convert(in[0]); out[3] = 255; break;
      case 2: out[0] = out[1] = out[2] = convert(in[0]); out[3] = convert(in[1]); break;
      case 3: out[0] = convert(in[0]); out[1] = convert(in[1]); out[2] = convert(in[2]); out[3] = 255; break;
      default:
        out[0] = convert(in[0]); out[1] = convert(in[1]); out[2] = convert(in[2]); out[3] = convert(in[3]);
        break;
    }
  }
}

}  // namespace

std::optional<DecodedImage> to_rgba8(const DecodedImage& image) {
  auto rgba = DecodedImage::allocate(image.width, image.height, SampleLayout::Rgba8);
  if (!rgba || rgba->samples.size() == 0) return rgba;
  auto* out = rgba->samples.as<std::uint8_t>();
  switch (sample_type(image.layout)) {
    case SampleType::U8:
      if (image.layout == SampleLayout::Rgba8) {
        std::memcpy(out, image.samples.data(), image.samples.size());
      } else {
        spread<std::uint8_t>(image, out, [](std::uint8_t v) { return v; });
      }
      break;
    case SampleType::U16: spread<std::uint16_t>(image, out, from16); break;
    case SampleType::F32: spread<float>(image, out, from_float); break;
  }
  return rgba;
}

namespace {

// The library's default preset at 75, then our three fields.
bool configure(WebPConfig& config, float quality) {
  if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 75.0f)) return false;
  config.lossless = 0;
  config.quality = quality;
  config.alpha_compression = 1;
  return true;
}

}  // namespace

bool webp_accepts_shape(std::uint32_t width, std::uint32_t height, float quality) {
  if (width == 0 || height == 0 || width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION) return false;
  WebPConfig config;
  return configure(config, quality) && WebPValidateConfig(&config);
}

std::optional<WebPBytes> encode_webp(const DecodedImage& image, float quality) {
  auto rgba = to_rgba8(image);
  if (!rgba) return std::nullopt;

  WebPConfig config;
  if (!configure(config, quality)) return std::nullopt;

  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return std::nullopt;
  picture.use_argb = 1;
  picture.width = static_cast<int>(std::min<std::uint32_t>(image.width, 1u << 30));
  picture.height = static_cast<int>(std::min<std::uint32_t>(image.height, 1u << 30));
  // A failed import (a size libwebp refuses, or memory) leaves the picture
  // empty, and the encoding below then fails.
  if (image.width <= WEBP_MAX_DIMENSION && image.height <= WEBP_MAX_DIMENSION) {
    WebPPictureImportRGBA(&picture, rgba->samples.as<std::uint8_t>(), static_cast<int>(image.width) * 4);
  }
  rgba.reset();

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
