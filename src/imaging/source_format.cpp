/*
 * Maps a file extension to the source format it names by lowering it with text::ascii_lower and
 * scanning a fixed table; several extensions share one format, and an unknown extension gives
 * nothing.
 */
#include "imaging/source_format.hpp"

#include <array>
#include <string>
#include <utility>

#include "text/ascii.hpp"

namespace glimbra::imaging {

std::optional<SourceFormat> source_format_for_extension(std::string_view extension) {
  // The size 21 must equal the number of entries listed; one entry too many fails to compile.
  static constexpr std::array<std::pair<std::string_view, SourceFormat>, 21> kTable{{
      {"png", SourceFormat::Png},      {"jpg", SourceFormat::Jpeg},     {"jpeg", SourceFormat::Jpeg},
      {"gif", SourceFormat::Gif},      {"webp", SourceFormat::WebP},    {"pbm", SourceFormat::Pnm},
      {"pgm", SourceFormat::Pnm},      {"ppm", SourceFormat::Pnm},      {"pam", SourceFormat::Pnm},
      {"tif", SourceFormat::Tiff},     {"tiff", SourceFormat::Tiff},    {"tga", SourceFormat::Tga},
      {"dds", SourceFormat::Dds},      {"bmp", SourceFormat::Bmp},      {"ico", SourceFormat::Ico},
      {"hdr", SourceFormat::Hdr},      {"exr", SourceFormat::OpenExr},  {"ff", SourceFormat::Farbfeld},
      {"farbfeld", SourceFormat::Farbfeld}, {"avif", SourceFormat::Avif}, {"qoi", SourceFormat::Qoi},
  }};
  // Case is folded once, so "JPG" and "jpg" both find Jpeg; the table holds lowercase names only.
  const std::string lowered = text::ascii_lower(extension);
  for (const auto& [name, format] : kTable) {
    if (name == lowered) return format;
  }
  // Also reached for an empty extension, since no name in the table is empty.
  return std::nullopt;
}

}  // namespace glimbra::imaging
