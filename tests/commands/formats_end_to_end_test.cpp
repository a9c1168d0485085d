// Every source format converted to each output format through process_image.
#include <filesystem>

#include <gtest/gtest.h>

#include "commands/process_image.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace glimbra::commands {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::TempDir;

constexpr std::uint32_t kWidth = 20, kHeight = 10;

Bytes farbfeld_file() {
  Bytes file = {'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd', 0, 0, 0, kWidth, 0, 0, 0, kHeight};
  for (std::uint32_t i = 0; i < kWidth * kHeight; ++i) file.insert(file.end(), {0x80, 0, 0x10, 0, 0x20, 0, 0xFF, 0xFF});
  return file;
}

Bytes qoi_file() {
  Bytes file = {'q', 'o', 'i', 'f', 0, 0, 0, kWidth, 0, 0, 0, kHeight, 4, 0};
  for (std::uint32_t i = 0; i < kWidth * kHeight; ++i) {
    file.insert(file.end(), {0xFF, static_cast<std::uint8_t>(i), 50, 90, 255});  // QOI_OP_RGBA
  }
  file.insert(file.end(), {0, 0, 0, 0, 0, 0, 0, 1});
  return file;
}

TEST(FormatsEndToEnd, EverySourceFormatBecomesPngJpegAndWebP) {
  TempDir dir;
  const std::string source = dir.file("source.png");
  testing::write_file(source, testing::encode_png({kWidth, kHeight, 2, 8, Bytes(kWidth * kHeight * 3, 120)}));
  // Files the reference tools write; farbfeld and QOI by hand, as ImageMagick 6 writes neither.
  const char* by_tool[] = {"jpg", "gif", "webp", "tif", "tiff", "pbm", "pgm", "ppm", "pam",
                           "tga", "dds", "bmp", "ico", "hdr", "exr"};
  for (const char* extension : by_tool) {
    const std::string target = dir.file(std::string("foto_") + extension + "." + extension);
    const std::string command = "convert '" + source + "' '" + target + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0 || !fs::exists(target)) {
      GTEST_SKIP() << "ImageMagick could not write ." << extension;
    }
  }
  testing::write_file(dir.file("foto_ff.ff"), farbfeld_file());
  testing::write_file(dir.file("foto_farbfeld.farbfeld"), farbfeld_file());
  testing::write_file(dir.file("foto_qoi.qoi"), qoi_file());
  fs::copy_file(source, dir.file("foto_png.png"));

  const std::string out = dir.file("out");
  fs::create_directories(out);
  int converted = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("foto_")) continue;
    // OpenEXR decodes to floats, which only WebP takes; farbfeld to 16-bit
    // samples, which JPEG refuses.
    const bool floats = entry.path().extension() == ".exr";
    const bool wide = entry.path().extension() == ".ff" || entry.path().extension() == ".farbfeld";
    const std::pair<const char*, const char*> outputs[] = {
        {"png", floats ? "Falha ao salvar imagem PNG." : nullptr},
        {"jpg", floats || wide ? "Falha ao salvar imagem JPEG." : nullptr},
        {"webp", nullptr},
    };
    for (const auto& [format, refusal] : outputs) {
      const ConversionResult result =
          process_image(std::nullopt, std::nullopt, format, entry.path().string(), out, 90, "none");
      const std::string written = out + "/" + entry.path().stem().string() + "." + format;
      if (refusal != nullptr) {
        EXPECT_EQ(result.text, refusal) << name << " → " << format;
        EXPECT_FALSE(fs::exists(written)) << name << " → " << format;
        continue;
      }
      ASSERT_TRUE(result.success) << name << " → " << format << ": " << result.text;
      const auto back = testing::decode_bytes(testing::read_file(written),
                                              *imaging::source_format_for_extension(format));
      ASSERT_TRUE(back) << name << " → " << format;
      EXPECT_EQ(back->width, kWidth) << name;
      EXPECT_EQ(back->height, kHeight) << name;
      ++converted;
    }
  }
  EXPECT_EQ(converted, 19 * 3 - 4);
}

}  // namespace
}  // namespace glimbra::commands
