#include "commands/process_image.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "commands/write_output_image.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace glimbra::commands {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

Bytes small_png() { return testing::encode_png({3, 2, 2, 8, Bytes(18, 120)}); }

ConversionResult convert(const std::string& input, const std::string& output_dir, const std::string& format,
                         const std::string& mode = "none", float quality = 80) {
  return process_image(std::nullopt, std::nullopt, format, input, output_dir, quality, mode);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ProcessImage, AnswersEveryOutcomeWithItsText) {
  TempDir dir;
  const std::string in = dir.file("in"), out = dir.file("out");
  fs::create_directories(in);
  fs::create_directories(out);
  write_file(in + "/foto.png", small_png());
  write_file(in + "/x.jpg", small_png());  // a PNG under a JPEG name
  write_file(in + "/foto", small_png());
  write_file(in + "/.png", small_png());
  write_file(in + "/foto.avif", small_png());
  write_file(in + "/lixo.png", std::string("not a picture"));
  fs::create_directories(in + "/pasta.png");

  struct Case {
    std::string input;
    std::string format;
    std::string mode;
    std::string output_dir;
    bool success;
    std::string text;
  };
  const Case cases[] = {
      {in + "/foto.png", "png", "none", out, true, "Imagem processada e salva em " + out + "/foto.png"},
      {in + "/nada.jpg", "png", "none", out, false, "Falha ao abrir a imagem: nada.jpg"},
      {in + "/nada.jpg", "png", "Cover", out, false, "Falha ao abrir a imagem: nada.jpg"},
      {"", "png", "none", out, false, "Falha ao abrir a imagem: arquivo desconhecido"},
      {in + "/..", "png", "none", out, false, "Falha ao abrir a imagem: arquivo desconhecido"},
      {in + "/pasta.png", "png", "none", out, false, "Falha ao abrir a imagem: pasta.png"},
      {in + "/foto", "png", "none", out, false, "Falha ao decodificar a imagem: foto"},
      {in + "/.png", "png", "none", out, false, "Falha ao decodificar a imagem: .png"},
      {in + "/foto.avif", "png", "none", out, false, "Falha ao decodificar a imagem: foto.avif"},
      {in + "/x.jpg", "png", "none", out, false, "Falha ao decodificar a imagem: x.jpg"},
      {in + "/lixo.png", "png", "none", out, false, "Falha ao decodificar a imagem: lixo.png"},
      {in + "/foto.png", "png", "Cover", out, false, "Modo de redimensionamento inválido."},
      {in + "/foto.png", "png", "none ", out, false, "Modo de redimensionamento inválido."},
      {in + "/foto.png", "gif", "none", out, false, "Formato de imagem não suportado."},
      {in + "/foto.png", "gif", "Cover", out, false, "Modo de redimensionamento inválido."},
      {in + "/foto.png", "", "none", out, false, "Formato de imagem não suportado."},
      {in + "/foto.png", "webp", "none", dir.file("missing"), false, "Falha ao criar arquivo de saída."},
      {in + "/foto.png", "png", "none", dir.file("missing"), false, "Falha ao salvar imagem PNG."},
      {in + "/foto.png", "webp", "none", in + "/foto.png", false, "Falha ao criar arquivo de saída."},
      {in + "/foto.png", "PNG", "none", out, true, "Imagem processada e salva em " + out + "/foto.PNG"},
      {in + "/foto.png", "WEBP", "proportional", out + "/", true, "Imagem processada e salva em " + out + "/foto.WEBP"},
  };
  for (const auto& c : cases) {
    const ConversionResult result = convert(c.input, c.output_dir, c.format, c.mode);
    EXPECT_EQ(result.success, c.success) << c.input << " " << c.format << " " << c.mode;
    EXPECT_EQ(result.text, c.text) << c.input << " " << c.format << " " << c.mode;
  }
  // Nothing was written by the failures, and no temporary file was left.
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"foto.PNG", "foto.WEBP", "foto.png"}));
  EXPECT_FALSE(fs::exists(dir.file("missing")));
}

TEST(ProcessImage, NamesTheOutputAfterTheStemAndTheFormatAsSent) {
  TempDir dir;
  write_file(dir.file("a.b.png"), small_png());
  EXPECT_EQ(convert(dir.file("a.b.png"), dir.file(""), "webp").text,
            "Imagem processada e salva em " + dir.file("a.b.webp"));
  const auto decoded = testing::decode_bytes(read_file(dir.file("a.b.webp")), imaging::SourceFormat::WebP);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 3u);
  EXPECT_EQ(decoded->height, 2u);
}

TEST(ProcessImage, EmptyOutputFolderWritesIntoTheWorkingFolder) {
  TempDir dir;
  write_file(dir.file("foto.png"), small_png());
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const ConversionResult result = convert(dir.file("foto.png"), "", "webp");
  fs::current_path(before);
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.text, "Imagem processada e salva em foto.webp");
  EXPECT_TRUE(fs::exists(dir.file("foto.webp")));
}

TEST(ProcessImage, ReplacesTheSourceWhenItIsTheOutput) {
  TempDir dir;
  write_file(dir.file("a.png"), testing::encode_png({3, 2, 6, 8, Bytes(24, 40)}));
  const Bytes before = read_file(dir.file("a.png"));
  EXPECT_TRUE(convert(dir.file("a.png"), dir.path().string(), "png").success);
  const Bytes after = read_file(dir.file("a.png"));
  EXPECT_NE(before, after);
  const auto decoded = testing::decode_bytes(after, imaging::SourceFormat::Png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->layout, imaging::SampleLayout::Rgba8);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.png"}));
}

TEST(ProcessImage, HostileHeadersAreRefusedWithoutAllocating) {
  TempDir dir;
  // 100000 × 100000 declared by a PNG and by a GIF whose data is a few bytes.
  Bytes png = small_png();
  png[16] = 0x00, png[17] = 0x01, png[18] = 0x86, png[19] = 0xA0;  // width 100000
  png[20] = 0x00, png[21] = 0x01, png[22] = 0x86, png[23] = 0xA0;  // height 100000
  write_file(dir.file("big.png"), png);  // the CRC no longer matches either
  Bytes gif = testing::encode_gif({4, 4, 0, 0, 4, 4, Bytes(16, 0), {0, 0, 0, 1, 1, 1}});
  gif[6] = 0xFF, gif[7] = 0xFF, gif[8] = 0xFF, gif[9] = 0xFF;  // 65535 × 65535 × 4 > budget
  write_file(dir.file("big.gif"), gif);
  for (const char* name : {"big.png", "big.gif"}) {
    EXPECT_EQ(convert(dir.file(name), dir.path().string(), "png").text,
              std::string("Falha ao decodificar a imagem: ") + name);
  }
}

TEST(WriteOutputImage, RefusalsLeaveAnExistingFileAsItWas) {
  TempDir dir;
  const std::string path = dir.file("foto.out");
  const Bytes old(20000, 0x5A);
  struct Case {
    const char* why;
    imaging::DecodedImage image;
    std::string format;
    float quality;
    std::string text;
  };
  Case cases[] = {
      {"PNG of floats", testing::make_image(2, 2, imaging::SampleLayout::RgbF32), "png", 75,
       "Falha ao salvar imagem PNG."},
      {"PNG with no rows", testing::make_image(2, 0, imaging::SampleLayout::Rgb8), "png", 75,
       "Falha ao salvar imagem PNG."},
      {"JPEG of 16-bit", testing::make_image(2, 2, imaging::SampleLayout::Grey16), "jpg", 75,
       "Falha ao salvar imagem JPEG."},
      {"JPEG 65536 wide", testing::make_image(65536, 1, imaging::SampleLayout::Grey8), "jpeg", 75,
       "Falha ao salvar imagem JPEG."},
      {"WebP at 150", testing::make_image(2, 2, imaging::SampleLayout::Rgb8), "webp", 150,
       "Falha ao salvar imagem WebP."},
      {"WebP at -1", testing::make_image(2, 2, imaging::SampleLayout::Rgb8), "webp", -1,
       "Falha ao salvar imagem WebP."},
      {"WebP 16384 wide", testing::make_image(16384, 1, imaging::SampleLayout::Rgb8), "webp", 75,
       "Falha ao salvar imagem WebP."},
      {"gif", testing::make_image(2, 2, imaging::SampleLayout::Rgb8), "gif", 75, "Formato de imagem não suportado."},
  };
  for (auto& c : cases) {
    write_file(path, old);
    EXPECT_EQ(write_output_image(c.image, c.format, path, c.quality), std::optional<std::string_view>(c.text)) << c.why;
    EXPECT_EQ(read_file(path), old) << c.why;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"foto.out"})) << c.why;
  }
  // Quality means nothing to PNG.
  EXPECT_EQ(write_output_image(testing::make_image(2, 2, imaging::SampleLayout::Rgb8), "png", path, 150), std::nullopt);
}

TEST(WriteOutputImage, ReplacesALongerFileExactlyAndKeepsItsMode) {
  TempDir dir;
  const std::string path = dir.file("foto.png");
  write_file(path, Bytes(100000, 1));
  ::chmod(path.c_str(), 0640);
  ASSERT_EQ(write_output_image(testing::make_image(4, 4, imaging::SampleLayout::Grey8), "png", path, 0), std::nullopt);
  const Bytes now = read_file(path);
  EXPECT_LT(now.size(), 1000u);
  EXPECT_TRUE(testing::decode_bytes(now, imaging::SourceFormat::Png));
  struct stat info {};
  ::stat(path.c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(WriteOutputImage, AFolderOrAReadOnlyFileAtThePathGetsTheFormatsText) {
  TempDir dir;
  fs::create_directories(dir.file("a.png"));
  fs::create_directories(dir.file("a.webp"));
  const auto image = testing::make_image(2, 2, imaging::SampleLayout::Rgb8);
  EXPECT_EQ(write_output_image(image, "png", dir.file("a.png"), 75), "Falha ao salvar imagem PNG.");
  EXPECT_EQ(write_output_image(image, "webp", dir.file("a.webp"), 75), "Falha ao criar arquivo de saída.");
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  write_file(dir.file("b.png"), Bytes{1, 2, 3});
  ::chmod(dir.file("b.png").c_str(), 0444);
  EXPECT_EQ(write_output_image(image, "png", dir.file("b.png"), 75), "Falha ao salvar imagem PNG.");
  EXPECT_EQ(read_file(dir.file("b.png")), (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace glimbra::commands
