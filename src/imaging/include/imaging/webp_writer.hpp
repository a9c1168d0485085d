// Lossy WebP through libwebp's advanced interface: the library's default
// preset at 75, then lossless 0, the request's quality, alpha compression 1,
// from an Rgba8 copy of the picture (to_rgba8 below).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "imaging/image.hpp"

namespace glimbra::imaging {

// Bytes that libwebp allocated; released with WebPFree.
class WebPBytes {
 public:
  WebPBytes(std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  WebPBytes(WebPBytes&& other) noexcept : data_(std::exchange(other.data_, nullptr)), size_(other.size_) {}
  WebPBytes& operator=(WebPBytes&&) = delete;
  ~WebPBytes();
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* data_;
  std::size_t size_;
};

// The encoded file; nothing when libwebp refuses the configuration (quality
// outside 0..100), the picture (a side of 0 or above 16383), or runs out of
// memory.
std::optional<WebPBytes> encode_webp(const DecodedImage& image, float quality);

// False when encode_webp is bound to refuse a picture of that size at that
// quality, whatever its samples: a side of 0 or above 16383, or a quality
// that libwebp's configuration check refuses. True leaves only failures of
// memory.
bool webp_accepts_shape(std::uint32_t width, std::uint32_t height, float quality);

// Any layout as 8-bit RGBA: grey spread to the three colours, missing alpha
// 255, 16-bit (v + 128) / 257, float clamped to 0..1, × 255, rounded half
// away from zero, NaN to 0. Nothing when memory is short.
std::optional<DecodedImage> to_rgba8(const DecodedImage& image);

}  // namespace glimbra::imaging
