// Small image files made by the codec libraries' own encoders, so that our
// decoders are checked against independent writers.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/decoders.hpp"
#include "imaging/image.hpp"
#include "support/temp_dir.hpp"

// Names in test failures instead of enum numbers.
namespace glimbra::imaging {

inline void PrintTo(SampleLayout layout, std::ostream* out) {
  static constexpr const char* kNames[] = {"Grey8",       "GreyAlpha8", "Rgb8",   "Rgba8",  "Grey16",
                                           "GreyAlpha16", "Rgb16",      "Rgba16", "RgbF32", "RgbaF32"};
  const auto index = static_cast<std::size_t>(layout);
  *out << (index < std::size(kNames) ? kNames[index] : "unknown layout");
}

}  // namespace glimbra::imaging

namespace glimbra::testing {

struct PngFixture {
  std::uint32_t width = 1, height = 1;
  int colour_type = 2;  // PNG_COLOR_TYPE_*
  int bit_depth = 8;
  Bytes rows;           // packed rows in the file's order (16-bit big-endian)
  Bytes palette;        // RGB triples, for colour type 3
  Bytes transparency;   // tRNS contents as stored
  bool interlaced = false;
};
Bytes png_by_libpng(const PngFixture& fixture);

// A 1 × 1 PNG whose header (with a valid CRC) declares width × height.
Bytes png_header_declaring(std::uint32_t width, std::uint32_t height, int colour_type);

// components 1 (grey), 3 (RGB) or 4 (CMYK, with the Adobe marker, inverted as
// Adobe writes it).
Bytes jpeg_by_libjpeg(std::uint32_t width, std::uint32_t height, int components, const Bytes& samples,
                  int quality = 95, bool progressive = false);

// A baseline JPEG whose every row is `row` (width × components samples):
// a picture larger than a test should hold, made a row at a time.
Bytes jpeg_of_one_row_by_libjpeg(std::uint32_t width, std::uint32_t height, int components, const Bytes& row,
                                 int quality = 75);

// The samples libjpeg decodes from a JPEG with everything its own (its memory
// manager included), as RGB or grey; empty when it fails.
Bytes samples_by_libjpeg(const Bytes& jpeg);

struct GifFixture {
  int screen_width = 1, screen_height = 1;
  int left = 0, top = 0, width = 1, height = 1;
  Bytes indices;     // width × height
  Bytes palette;     // RGB triples; padded to a power of two
  int transparent = -1;
  bool interlaced = false;
};
Bytes gif_by_giflib(const GifFixture& fixture);

// A 35-byte GIF: a 1 × 1 screen and one frame of width × height whose pixel
// data ends after a few codes.
Bytes gif_frame_beyond_screen(std::uint16_t width, std::uint16_t height);

Bytes webp_lossless_by_libwebp(std::uint32_t width, std::uint32_t height, const Bytes& rgba, bool keep_alpha);

// 8-bit RGB, one strip, uncompressed.
Bytes tiff_rgb_by_libtiff(std::uint32_t width, std::uint32_t height, const Bytes& rgb);

// RGB with half samples (`rgb` holds their float values), ZIP compressed.
Bytes exr_rgb_by_openexr(std::uint32_t width, std::uint32_t height, const std::vector<float>& rgb);

// Whether `bytes` begin as a file of `format` does; TGA, which has no magic
// number, by a header that holds together. A tool that lacks a coder may exit
// with 0 and leave a file of another format under the name it was given, so
// what a tool made is checked by this, never by its existence.
bool has_signature(const Bytes& bytes, imaging::SourceFormat format);
bool file_has_signature(const std::string& path, imaging::SourceFormat format);
// Two frames; the first is `first`, the second is all white.
Bytes webp_animation_by_libwebp(std::uint32_t width, std::uint32_t height, const Bytes& first_rgba);

// A picture with its samples copied from `samples` (machine order), or all
// zero when there are none.
imaging::DecodedImage make_image(std::uint32_t width, std::uint32_t height, imaging::SampleLayout layout,
                                 const void* samples = nullptr);
// The same from a vector, which must hold exactly the picture's samples.
template <class T>
imaging::DecodedImage make_image(std::uint32_t width, std::uint32_t height, imaging::SampleLayout layout,
                                 const std::vector<T>& samples) {
  const auto bytes = imaging::sample_bytes(width, height, layout);
  if (!bytes || *bytes != samples.size() * sizeof(T)) {
    throw std::invalid_argument("a test picture's samples do not fill it");
  }
  return make_image(width, height, layout, static_cast<const void*>(samples.data()));
}

// A photo-like test picture: smooth gradients with some texture.
imaging::DecodedImage make_photo(std::uint32_t width, std::uint32_t height);

}  // namespace glimbra::testing
