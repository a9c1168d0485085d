#include "imaging/source_format.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace glimbra::imaging {
namespace {

// Each format under one of its usual names, and the families with two.
TEST(SourceFormat, UsualExtensionsNameTheirFormats) {
  const struct {
    const char* extension;
    SourceFormat format;
  } cases[] = {
      {"png", SourceFormat::Png},  {"jpg", SourceFormat::Jpeg},     {"jpeg", SourceFormat::Jpeg},
      {"ppm", SourceFormat::Pnm},  {"pam", SourceFormat::Pnm},      {"tif", SourceFormat::Tiff},
      {"tiff", SourceFormat::Tiff}, {"exr", SourceFormat::OpenExr}, {"ff", SourceFormat::Farbfeld},
      {"avif", SourceFormat::Avif},  // known, so that it fails as a decoding and not as an unknown name
  };
  for (const auto& c : cases) EXPECT_EQ(source_format_for_extension(c.extension), c.format) << c.extension;
}

// Every extension of up to four ASCII letters, in every case: the case never
// changes the answer, and every format can be named.
TEST(SourceFormat, AsciiCaseNeverMattersAndEveryFormatHasAName) {
  std::set<SourceFormat> named;
  std::string lower, upper, mixed;
  const auto check = [&] {
    const auto format = source_format_for_extension(lower);
    if (format) named.insert(*format);
    ASSERT_EQ(source_format_for_extension(upper), format) << upper;
    ASSERT_EQ(source_format_for_extension(mixed), format) << mixed;
  };
  for (std::size_t length = 1; length <= 4; ++length) {
    lower.assign(length, 'a');
    for (;;) {
      upper = lower;
      mixed = lower;
      for (std::size_t i = 0; i < length; ++i) {
        upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
        if (i % 2 == 0) mixed[i] = upper[i];
      }
      check();
      if (::testing::Test::HasFatalFailure()) return;
      std::size_t i = 0;
      while (i < length && lower[i] == 'z') lower[i++] = 'a';
      if (i == length) break;
      ++lower[i];
    }
  }
  for (const auto format : {SourceFormat::Png, SourceFormat::Jpeg, SourceFormat::Gif, SourceFormat::WebP,
                            SourceFormat::Pnm, SourceFormat::Tiff, SourceFormat::Tga, SourceFormat::Dds,
                            SourceFormat::Bmp, SourceFormat::Ico, SourceFormat::Hdr, SourceFormat::OpenExr,
                            SourceFormat::Farbfeld, SourceFormat::Avif, SourceFormat::Qoi}) {
    EXPECT_TRUE(named.count(format)) << "no name of up to four letters for format " << static_cast<int>(format);
  }
  EXPECT_EQ(source_format_for_extension("FarBFelD"), SourceFormat::Farbfeld);
}

TEST(SourceFormat, AnythingButTheWholeNameIsUnknown) {
  // The extension as the path rules cut it: no point, no surrounding text,
  // no folding beyond ASCII (a Turkish dotless i, a fullwidth P).
  for (const char* extension : {"", ".png", "png.", "png ", " png", "pn", "pngx", "jpe", "tga2", "p\xC3\xA9g",
                                "t\xC4\xB1" "f", "\xEF\xBC\xB0NG"}) {
    EXPECT_FALSE(source_format_for_extension(extension)) << '"' << extension << '"';
  }
  EXPECT_FALSE(source_format_for_extension(std::string_view("png\0", 4)));
}

}  // namespace
}  // namespace glimbra::imaging
