#include "imaging/source_format.hpp"

#include <gtest/gtest.h>

namespace glimbra::imaging {
namespace {

TEST(SourceFormat, ExtensionsMapWithoutRegardToAsciiCase) {
  struct Case {
    const char* extension;
    std::optional<SourceFormat> format;
  };
  const Case cases[] = {
      {"png", SourceFormat::Png},     {"PNG", SourceFormat::Png},         {"jpg", SourceFormat::Jpeg},
      {"JpEg", SourceFormat::Jpeg},   {"gif", SourceFormat::Gif},         {"webp", SourceFormat::WebP},
      {"pbm", SourceFormat::Pnm},     {"pgm", SourceFormat::Pnm},         {"ppm", SourceFormat::Pnm},
      {"pam", SourceFormat::Pnm},     {"tif", SourceFormat::Tiff},        {"TIFF", SourceFormat::Tiff},
      {"tga", SourceFormat::Tga},     {"dds", SourceFormat::Dds},         {"bmp", SourceFormat::Bmp},
      {"ico", SourceFormat::Ico},     {"hdr", SourceFormat::Hdr},         {"exr", SourceFormat::OpenExr},
      {"ff", SourceFormat::Farbfeld}, {"farbfeld", SourceFormat::Farbfeld}, {"avif", SourceFormat::Avif},
      {"qoi", SourceFormat::Qoi},     {"", std::nullopt},                 {"jpe", std::nullopt},
      {"png ", std::nullopt},         {"p\xC3\xA9g", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(source_format_for_extension(c.extension), c.format) << '"' << c.extension << '"';
  }
}

}  // namespace
}  // namespace glimbra::imaging
