// Lossy WebP encoder through libwebp's advanced interface.
//
// Accepts every layout: the picture is encoded from an Rgba8 copy of it
// (to_rgba8 in image.hpp tells how 16-bit and float samples become 8-bit).
// Refuses a side of 0 or above 16383 (libwebp's limit) and a quality outside
// 0..100: `webp_accepts_shape` tells before any work is done.
//
// Always lossy VP8, one frame; leaves out EXIF, ICC and XMP chunks. An
// alpha channel (an ALPH chunk, compressed losslessly) is written only when
// some pixel is not fully opaque, as libwebp decides.
//
// The one setting is `quality`, libwebp's quality factor from 0 (smallest
// file) to 100 (best picture). Everything else is the library's default
// preset at 75, then lossless 0 and alpha compression 1.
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

}  // namespace glimbra::imaging
