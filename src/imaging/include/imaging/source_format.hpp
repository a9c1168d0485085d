// Which decoder reads a file: chosen by the file name's extension alone, never
// by the content, so a PNG named x.jpg goes to the JPEG decoder and fails.
#pragma once

#include <optional>
#include <string_view>

namespace glimbra::imaging {

enum class SourceFormat {
  Png,
  Jpeg,
  Gif,
  WebP,
  Pnm,
  Tiff,
  Tga,
  Dds,
  Bmp,
  Ico,
  Hdr,
  OpenExr,
  Farbfeld,
  Avif,
  Qoi,
};

// `extension` as the path rules cut it (without the point); ASCII letters are
// compared without case. Nothing for an unknown or empty extension.
std::optional<SourceFormat> source_format_for_extension(std::string_view extension);

}  // namespace glimbra::imaging
