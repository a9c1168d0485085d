// Every source format converted to each output format through process_image.
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commands/process_image.hpp"
#include "support/decoding.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace glimbra::commands {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::TempDir;

// Every source is written at 20 × 10, and every output decoded back must have these sizes.
constexpr std::uint32_t kWidth = 20, kHeight = 10;

// The farbfeld header is its magic text, then width and height as 32-bit big-endian, with the
// value in the last byte because both sizes fit in one byte; each pixel is then eight bytes.
Bytes farbfeld_file() {
  Bytes file = {'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd', 0, 0, 0, kWidth, 0, 0, 0, kHeight};
  for (std::uint32_t i = 0; i < kWidth * kHeight; ++i) file.insert(file.end(), {0x80, 0, 0x10, 0, 0x20, 0, 0xFF, 0xFF});
  return file;
}

// The QOI header is its magic text, then width and height big-endian, four channels and colour
// space 0; each pixel follows as one five-byte RGBA chunk whose second byte is the low byte of the
// pixel's index.
Bytes qoi_file() {
  Bytes file = {'q', 'o', 'i', 'f', 0, 0, 0, kWidth, 0, 0, 0, kHeight, 4, 0};
  for (std::uint32_t i = 0; i < kWidth * kHeight; ++i) {
    file.insert(file.end(), {0xFF, static_cast<std::uint8_t>(i), 50, 90, 255});  // QOI_OP_RGBA
  }
  // QOI's end marker: seven zero bytes and a one.
  file.insert(file.end(), {0, 0, 0, 0, 0, 0, 0, 1});
  return file;
}

TEST(FormatsEndToEnd, EverySourceFormatBecomesPngJpegAndWebP) {
  // std::system answers nonzero when `command -v` finds no `convert` on the path, and the test is
  // then skipped instead of failing.
  if (std::system("command -v convert >/dev/null") != 0) {
    GTEST_SKIP() << "ImageMagick's convert is needed (scripts/install-deps.sh installs imagemagick)";
  }
  TempDir dir;
  const Bytes rgb(kWidth * kHeight * 3, 120);
  const std::string source = dir.file("source.png");
  testing::write_file(source, testing::png_by_libpng({kWidth, kHeight, 2, 8, rgb}));
  // Files from independent writers: the codec libraries that the build links,
  // where a format has one, as they always hold their format; ImageMagick's
  // built-in coders for the rest; farbfeld and QOI by hand, as ImageMagick 6
  // writes neither.
  const Bytes rgba(kWidth * kHeight * 4, 120);
  testing::write_file(dir.file("foto_jpg.jpg"), testing::jpeg_by_libjpeg(kWidth, kHeight, 3, rgb));
  testing::write_file(dir.file("foto_gif.gif"),
                      testing::gif_by_giflib({kWidth, kHeight, 0, 0, kWidth, kHeight, Bytes(kWidth * kHeight, 0),
                                           {120, 120, 120}}));
  testing::write_file(dir.file("foto_webp.webp"), testing::webp_lossless_by_libwebp(kWidth, kHeight, rgba, false));
  testing::write_file(dir.file("foto_tif.tif"), testing::tiff_rgb_by_libtiff(kWidth, kHeight, rgb));
  testing::write_file(dir.file("foto_tiff.tiff"), testing::tiff_rgb_by_libtiff(kWidth, kHeight, rgb));
  testing::write_file(dir.file("foto_exr.exr"),
                      testing::exr_rgb_by_openexr(kWidth, kHeight, std::vector<float>(kWidth * kHeight * 3, 0.5f)));
  using imaging::SourceFormat;
  // Each extension that ImageMagick writes here, with the source format whose signature its file
  // must carry.
  const std::pair<const char*, SourceFormat> by_imagemagick[] = {
      {"pbm", SourceFormat::Pnm}, {"pgm", SourceFormat::Pnm}, {"ppm", SourceFormat::Pnm},
      {"pam", SourceFormat::Pnm}, {"tga", SourceFormat::Tga}, {"dds", SourceFormat::Dds},
      {"bmp", SourceFormat::Bmp}, {"ico", SourceFormat::Ico}, {"hdr", SourceFormat::Hdr},
  };
  // The guard refuses what a missing coder leaves: a PNG under another name.
  for (const auto& [extension, format] : by_imagemagick) {
    // The PNG source must match none of these signatures; otherwise the check after each convert
    // could not tell a real coder's file from a copy of the PNG.
    ASSERT_FALSE(testing::file_has_signature(source, format)) << extension;
  }
  for (const auto& [extension, format] : by_imagemagick) {
    const std::string target = dir.file(std::string("foto_") + extension + "." + extension);
    const std::string command = "convert '" + source + "' '" + target + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << extension;
    ASSERT_TRUE(testing::file_has_signature(target, format)) << "convert wrote no ." << extension << " file";
  }
  testing::write_file(dir.file("foto_ff.ff"), farbfeld_file());
  testing::write_file(dir.file("foto_farbfeld.farbfeld"), farbfeld_file());
  testing::write_file(dir.file("foto_qoi.qoi"), qoi_file());
  fs::copy_file(source, dir.file("foto_png.png"));

  const std::string out = dir.file("out");
  fs::create_directories(out);
  int converted = 0;
  // Only the names starting with "foto_" are converted, which leaves out source.png and the output
  // folder.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("foto_")) continue;
    // OpenEXR decodes to floats, which only WebP takes; farbfeld to 16-bit
    // samples, which JPEG refuses.
    const bool floats = entry.path().extension() == ".exr";
    const bool wide = entry.path().extension() == ".ff" || entry.path().extension() == ".farbfeld";
    // For each output format, the text the conversion must answer, or nullptr where it must
    // succeed.
    const std::pair<const char*, const char*> outputs[] = {
        {"png", floats ? "Falha ao salvar imagem PNG." : nullptr},
        {"jpg", floats || wide ? "Falha ao salvar imagem JPEG." : nullptr},
        {"webp", nullptr},
    };
    for (const auto& [format, refusal] : outputs) {
      const ConversionResult result =
          process_image({std::nullopt, std::nullopt, format, entry.path().string(), out, 90, "none"});
      const std::string written = out + "/" + entry.path().stem().string() + "." + format;
      if (refusal != nullptr) {
        EXPECT_EQ(result.text, refusal) << name << " → " << format;
        // A refused conversion must leave no file behind.
        EXPECT_FALSE(fs::exists(written)) << name << " → " << format;
        continue;
      }
      ASSERT_TRUE(result.success) << name << " → " << format << ": " << result.text;
      // The written file is decoded by the format its extension names, to check that it holds a
      // whole picture of the source's size.
      const auto back = testing::decode_bytes(testing::read_file(written),
                                              *imaging::source_format_for_extension(format));
      ASSERT_TRUE(back) << name << " → " << format;
      EXPECT_EQ(back->width, kWidth) << name;
      EXPECT_EQ(back->height, kHeight) << name;
      ++converted;
    }
  }
  // 6 sources from codec libraries, 9 from ImageMagick, 2 farbfeld, QOI and the PNG copy make 19,
  // each into 3 formats; the 4 refusals are EXR to PNG and JPEG, and each farbfeld file to JPEG.
  EXPECT_EQ(converted, 19 * 3 - 4);
}

}  // namespace
}  // namespace glimbra::commands
