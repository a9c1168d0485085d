#include "commands/process_image.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>

#include <gtest/gtest.h>

#include "commands/resize_step.hpp"
#include "commands/write_output_image.hpp"
#include "support/address_space.hpp"
#include "support/child_process.hpp"
#include "support/decoding.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

// Picture buffers come from the aligned nothrow operator new; recording the
// largest request shows that a hostile header never got one.
namespace {
std::atomic<std::size_t> largest_picture_request{0};
}  // namespace

// Like the library's own, it calls the new handler before it gives up, which
// is how the small-address-space harness (used by every test of this
// executable) tells a failed allocation from a refusal.
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  std::size_t seen = largest_picture_request.load();
  while (size > seen && !largest_picture_request.compare_exchange_weak(seen, size)) {
  }
  for (;;) {
    void* p = nullptr;
    if (::posix_memalign(&p, static_cast<std::size_t>(alignment), size) == 0) return p;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) return nullptr;
    try {
      handler();
    } catch (...) {
      return nullptr;
    }
  }
}
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }

namespace glimbra::commands {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

Bytes small_png() { return testing::png_by_libpng({3, 2, 2, 8, Bytes(18, 120)}); }

ConversionResult convert(const std::string& input, const std::string& output_dir, const std::string& format,
                         const std::string& mode = "none", float quality = 80) {
  return process_image({std::nullopt, std::nullopt, format, input, output_dir, quality, mode});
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
  write_file(in + "/\xFF.png", small_png());  // a name that is not text
  fs::create_directories(in + "/pasta.png");
  ::mkfifo((in + "/fila.png").c_str(), 0600);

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
      {in + "/\xFF.png", "png", "none", out, false, "Falha ao abrir a imagem: arquivo desconhecido"},
      {in + "/pasta.png", "png", "none", out, false, "Falha ao abrir a imagem: pasta.png"},
      {in + "/fila.png", "png", "none", out, false, "Falha ao abrir a imagem: fila.png"},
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
    // The path a success names is the one it carries.
    const std::string_view processed = "Imagem processada e salva em ";
    EXPECT_EQ(result.written_path,
              c.success ? std::optional(c.text.substr(processed.size())) : std::nullopt)
        << c.input << " " << c.format << " " << c.mode;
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
  EXPECT_TRUE(testing::file_has_signature(dir.file("foto.webp"), imaging::SourceFormat::WebP));
}

TEST(ProcessImage, ReplacesTheSourceWhenItIsTheOutput) {
  TempDir dir;
  write_file(dir.file("a.png"), testing::png_by_libpng({3, 2, 6, 8, Bytes(24, 40)}));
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
  write_file(dir.file("big.png"), testing::png_header_declaring(100000, 100000, 2));
  Bytes gif = testing::gif_by_giflib({4, 4, 0, 0, 4, 4, Bytes(16, 0), {0, 0, 0, 1, 1, 1}});
  gif[6] = 0xFF, gif[7] = 0xFF, gif[8] = 0xFF, gif[9] = 0xFF;  // 65535 × 65535 × 4 > budget
  write_file(dir.file("big.gif"), gif);
  // A JPEG whose frame header declares 65535 × 65535 colour pixels (12 GiB).
  Bytes jpeg = testing::jpeg_by_libjpeg(8, 8, 3, Bytes(8 * 8 * 3, 50));
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = jpeg[i + 6] = jpeg[i + 7] = jpeg[i + 8] = 0xFF;
      break;
    }
  }
  write_file(dir.file("big.jpg"), jpeg);
  // Samples of exactly the budget, which leaves libpng nothing; once they
  // came with a 4 GiB table of row pointers, which ended the process.
  write_file(dir.file("tall.png"), testing::png_header_declaring(1, 536'870'912, 0));
  // A 1 × 1 screen with a 16384 × 32767 frame, once 512 MiB of indices.
  write_file(dir.file("frame.gif"), testing::gif_frame_beyond_screen(16384, 32767));
  const auto convert_all = [&] {
    bool all_refused = true;
    for (const char* name : {"big.png", "big.gif", "big.jpg", "tall.png", "frame.gif"}) {
      const ConversionResult result = convert(dir.file(name), dir.path().string(), "png");
      all_refused = all_refused && result.text == std::string("Falha ao decodificar a imagem: ") + name;
    }
    return all_refused;
  };
  largest_picture_request = 0;
  EXPECT_TRUE(convert_all());
  EXPECT_LT(largest_picture_request.load(), std::size_t{1} << 20);
  // Under an address-space limit well below what the headers ask for, the
  // refusals still come as texts: nothing tried to allocate the pictures.
  EXPECT_EQ(testing::run_with_address_limit(std::uint64_t{1} << 30, [&] { return convert_all() ? 0 : 1; }), 0);
}

TEST(ProcessImage, MemoryThatCannotBeHadWhileWritingAnswersTheWritersText) {
  // A 1,080-byte RLE8 BMP of 134,217,728 × 1 pixels: 384 MiB of samples fit
  // the budget, but the PNG writer's row filters want several times that.
  // Under a 2 GiB address space their allocation failed with an exception
  // that ended the process; now it is the writer's text, or a success where
  // the writer makes do.
  TempDir dir;
  Bytes bmp = {'B', 'M', 0x38, 0x04, 0, 0, 0, 0, 0, 0, 0x36, 0x04, 0, 0};
  const Bytes info = {40, 0, 0, 0, 0, 0, 0, 8, 1, 0, 0, 0, 1, 0, 8, 0, 1, 0, 0, 0,
                      2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  bmp.insert(bmp.end(), info.begin(), info.end());
  bmp.resize(bmp.size() + 1024, 0);  // 256 palette entries
  bmp.insert(bmp.end(), {0, 1});     // end of bitmap at once
  ASSERT_EQ(bmp.size(), 1080u);
  write_file(dir.file("larga.bmp"), bmp);
  const int answer = testing::run_with_address_limit(std::uint64_t{2} << 30, [&] {
    const ConversionResult result = convert(dir.file("larga.bmp"), dir.path().string(), "png");
    return result.success || result.text == "Falha ao salvar imagem PNG." ? 0 : 1;
  });
  EXPECT_EQ(answer, 0);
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
  write_file(dir.file("b.png"), Bytes{1, 2, 3});
  write_file(dir.file("b.webp"), Bytes{1, 2, 3});
  ::chmod(dir.file("b.png").c_str(), 0444);
  ::chmod(dir.file("b.webp").c_str(), 0444);
  if (::geteuid() == 0) ::chmod(dir.path().c_str(), 0755);  // root writes any file: the writer runs as nobody
  const auto both_refused = testing::run_unprivileged([&] {
    return write_output_image(image, "png", dir.file("b.png"), 75) == "Falha ao salvar imagem PNG." &&
                   write_output_image(image, "webp", dir.file("b.webp"), 75) == "Falha ao criar arquivo de saída."
               ? 0
               : 1;
  });
  if (!both_refused) GTEST_SKIP() << "could not run as an unprivileged user";
  EXPECT_EQ(*both_refused, 0);
  EXPECT_EQ(read_file(dir.file("b.png")), (Bytes{1, 2, 3}));
  EXPECT_EQ(read_file(dir.file("b.webp")), (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace glimbra::commands

namespace glimbra::commands {
namespace {

TEST(ProcessImage, JpegIsAlwaysQualitySeventyFiveWhateverTheRequest) {
  TempDir dir;
  write_file(dir.file("foto.png"), testing::png_by_libpng({16, 9, 6, 8, Bytes(16 * 9 * 4, 200)}));
  std::vector<Bytes> outputs;
  const std::pair<const char*, float> requests[] = {{"jpg", 0}, {"JPEG", 50}, {"jpeg", 100}, {"Jpg", 150}};
  for (const auto& [format, quality] : requests) {
    const ConversionResult result = convert(dir.file("foto.png"), dir.path().string(), format, "none", quality);
    ASSERT_TRUE(result.success) << result.text;
    outputs.push_back(read_file(dir.file(std::string("foto.") + format)));
  }
  for (const auto& output : outputs) EXPECT_EQ(output, outputs.front());
  const auto decoded = testing::decode_bytes(outputs.front(), imaging::SourceFormat::Jpeg);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->layout, imaging::SampleLayout::Rgb8);
  EXPECT_EQ(decoded->width, 16u);
}

}  // namespace
}  // namespace glimbra::commands

namespace glimbra::commands {
namespace {

TEST(ProcessImage, ResizesByModeBeforeWriting) {
  TempDir dir;
  write_file(dir.file("foto.png"), testing::png_by_libpng({40, 30, 2, 8, Bytes(40 * 30 * 3, 90)}));
  struct Case {
    std::optional<std::uint32_t> width, height;
    const char* mode;
    std::uint32_t out_width, out_height;
  };
  const Case cases[] = {
      {20, 20, "proportional", 20, 15}, {20, 20, "cover", 20, 20}, {20, 20, "none", 40, 30},
      {std::nullopt, std::nullopt, "proportional", 40, 30}, {std::nullopt, 60, "proportional", 80, 60},
  };
  for (const auto& c : cases) {
    const ConversionResult result =
        process_image({c.width, c.height, "png", dir.file("foto.png"), dir.file(""), 0, c.mode});
    ASSERT_TRUE(result.success) << c.mode << ": " << result.text;
    const auto back = testing::decode_bytes(read_file(dir.file("foto.png")), imaging::SourceFormat::Png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, c.out_width) << c.mode;
    EXPECT_EQ(back->height, c.out_height) << c.mode;
    for (auto v : testing::samples_of<std::uint8_t>(*back)) ASSERT_EQ(v, 90) << c.mode;  // flat stays flat
    write_file(dir.file("foto.png"), testing::png_by_libpng({40, 30, 2, 8, Bytes(40 * 30 * 3, 90)}));
  }
  EXPECT_EQ(process_image({20, std::nullopt, "png", dir.file("foto.png"), dir.file(""), 0, "cover"}).text,
            "Falha ao redimensionar a imagem: o modo cover requer largura e altura.");
}

Bytes varied_samples(std::size_t count, unsigned seed) {
  Bytes samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::uint8_t>((i * 7 + i / 13 * seed) % 251);
  return samples;
}

// farbfeld: the header, then big-endian 16-bit RGBA.
Bytes farbfeld_of(std::uint32_t width, std::uint32_t height, const Bytes& bytes) {
  testing::ByteBuilder file;
  file.text("farbfeld").be32(width).be32(height);
  file.data.insert(file.data.end(), bytes.begin(), bytes.begin() + std::size_t{width} * height * 8);
  return file.data;
}

// QOI with every pixel spelt out (QOI_OP_RGB) and the end marker.
Bytes qoi_of(std::uint32_t width, std::uint32_t height, const Bytes& rgb) {
  testing::ByteBuilder file;
  file.text("qoif").be32(width).be32(height).u8(3).u8(0);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    file.u8(0xFE).u8(rgb[3 * i]).u8(rgb[3 * i + 1]).u8(rgb[3 * i + 2]);
  }
  file.repeat(0, 7).u8(1);
  return file.data;
}

// What a conversion is asked to make of a picture.
struct Request {
  const char* mode;
  std::optional<std::uint32_t> width, height;
};

// A JPEG, a PNG that is not interlaced, farbfeld and QOI are resized as
// their rows are decoded; what comes out must be what the whole decoded
// picture gives, byte for byte, in every mode. An interlaced PNG, made
// whole, is the control.
TEST(ProcessImage, RowsResizedAsTheyAreDecodedGiveTheWholePicturesResult) {
  TempDir dir;
  struct Source {
    const char* name;
    Bytes bytes;
  };
  const Source sources[] = {
      {"rgb.jpg", testing::jpeg_by_libjpeg(301, 203, 3, varied_samples(301 * 203 * 3, 3))},
      {"grey.jpg", testing::jpeg_by_libjpeg(120, 333, 1, varied_samples(120 * 333, 5))},
      {"cmyk.jpg", testing::jpeg_by_libjpeg(64, 90, 4, varied_samples(64 * 90 * 4, 7))},
      {"rgb.png", testing::png_by_libpng({211, 150, 2, 8, varied_samples(211 * 150 * 3, 11)})},
      {"rgba16.png", testing::png_by_libpng({90, 140, 6, 16, varied_samples(90 * 140 * 8, 13)})},
      {"interlaced.png", testing::png_by_libpng({77, 66, 2, 8, varied_samples(77 * 66 * 3, 17), {}, {}, true})},
      {"rgba.ff", farbfeld_of(70, 91, varied_samples(70 * 91 * 8, 19))},
      {"rgb.qoi", qoi_of(93, 71, varied_samples(93 * 71 * 3, 23))},
  };
  const Request modes[] = {
      {"proportional", 57, 80}, {"proportional", 900, 900}, {"cover", 40, 40}, {"cover", 500, 31},
      {"proportional", std::nullopt, std::nullopt}, {"none", 5, 5},
  };
  const std::string got = dir.file("got"), expected = dir.file("expected");
  fs::create_directories(got);
  fs::create_directories(expected);
  for (const auto& source : sources) {
    write_file(dir.file(source.name), source.bytes);
    const std::string name = source.name;
    const auto format = name.ends_with(".jpg")   ? imaging::SourceFormat::Jpeg
                        : name.ends_with(".ff")  ? imaging::SourceFormat::Farbfeld
                        : name.ends_with(".qoi") ? imaging::SourceFormat::Qoi
                                                 : imaging::SourceFormat::Png;
    for (const auto& m : modes) {
      const std::string trace = std::string(source.name) + " " + m.mode + " " +
                                (m.width ? std::to_string(*m.width) : "-") + " x " +
                                (m.height ? std::to_string(*m.height) : "-");
      const ConversionResult result = process_image({m.width, m.height, "png", dir.file(source.name), got, 0, m.mode});
      ASSERT_TRUE(result.success) << trace << ": " << result.text;

      auto decoded = testing::decode_bytes(source.bytes, format);
      ASSERT_TRUE(decoded) << trace;
      auto resized = resize_step(std::move(*decoded), m.mode, m.width, m.height);
      ASSERT_TRUE(std::holds_alternative<imaging::DecodedImage>(resized)) << trace;
      const std::string path = expected + "/out.png";
      ASSERT_FALSE(write_output_image(std::get<imaging::DecodedImage>(resized), "png", path, 0)) << trace;
      EXPECT_TRUE(read_file(*result.written_path) == read_file(path)) << trace;
    }
  }
}

// A file cut off in its last row answers the decoding text whatever the
// mode, even one that is none of the three or one the writer would refuse,
// and writes nothing, though its other rows were resized as they came.
TEST(ProcessImage, AFileCutInItsLastRowAnswersTheDecodingTextInEveryMode) {
  TempDir dir;
  const std::string out = dir.file("out");
  fs::create_directories(out);
  Bytes jpeg = testing::jpeg_by_libjpeg(160, 120, 3, varied_samples(160 * 120 * 3, 3));
  jpeg.resize(jpeg.size() - 40);  // into the last row of blocks, EOI and all
  write_file(dir.file("cortada.jpg"), jpeg);
  Bytes png = testing::png_by_libpng({160, 120, 2, 8, varied_samples(160 * 120 * 3, 5)});
  png.resize(png.size() - 30);  // the end of the last IDAT, its CRC and IEND
  write_file(dir.file("cortada.png"), png);
  Bytes qoi = qoi_of(160, 120, varied_samples(160 * 120 * 3, 7));
  qoi.resize(qoi.size() - 12);  // the last pixels and the end marker
  write_file(dir.file("cortada.qoi"), qoi);
  const Request modes[] = {{"proportional", 50, 50}, {"cover", 30, 30}, {"cover", 4294967295u, 1},
                        {"cover", 30, std::nullopt}, {"Cover", 30, 30}, {"none", 30, 30}};
  for (const char* name : {"cortada.jpg", "cortada.png", "cortada.qoi"}) {
    for (const auto& m : modes) {
      const ConversionResult result = process_image({m.width, m.height, "webp", dir.file(name), out, 80, m.mode});
      EXPECT_EQ(result.text, std::string("Falha ao decodificar a imagem: ") + name) << name << " " << m.mode;
    }
  }
  EXPECT_TRUE(names_in(out).empty());
}

}  // namespace
}  // namespace glimbra::commands

namespace glimbra::commands {
namespace {

// Runs `convert` in a child process whose address space is held to `bytes`
// and expects it to exit with 0; a conversion that reached past its bounds
// fails there with a text instead of crowding the machine.
template <class Convert>
void expect_within_address_space(std::size_t bytes, Convert convert) {
  EXPECT_EQ(testing::run_with_address_limit(bytes, [&] { return convert() ? 0 : 1; }), 0);
}

// A 1,080-byte BMP of 134,217,728 × 1 pixels: the header, a black palette
// and one RLE8 end-of-bitmap code. Its 402 MB of Rgb8 samples pass the
// decoding budget.
Bytes long_thin_bmp() {
  Bytes file{'B', 'M'};
  const auto le = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  le(1080, 4), le(0, 4), le(14 + 40 + 1024, 4);            // file size, reserved, pixel offset
  le(40, 4), le(134217728, 4), le(1, 4), le(1, 2), le(8, 2);  // info header: width, height, planes, bits
  le(1, 4), le(2, 4), le(2835, 4), le(2835, 4), le(0, 4), le(0, 4);  // RLE8, data size, density, colours
  file.resize(file.size() + 1024, 0);
  file.push_back(0), file.push_back(1);
  return file;
}

// The box of a picture 134,217,728 pixels wide and one high has no height,
// so the result is one pixel; what the resize holds must follow the result,
// not the source's width.
TEST(ProcessImage, ALongThinPictureResizesWithinBoundedMemory) {
  TempDir dir;
  const Bytes bmp = long_thin_bmp();
  ASSERT_EQ(bmp.size(), 1080u);
  write_file(dir.file("faixa.bmp"), bmp);
  expect_within_address_space(std::size_t{2} << 30, [&] {
    const ConversionResult result =
        process_image({568, 792, "webp", dir.file("faixa.bmp"), dir.path().string(), 80, "proportional"});
    if (result.text != "Imagem processada e salva em " + dir.file("faixa.webp")) {
      std::fprintf(stderr, "%s\n", result.text.c_str());
      return false;
    }
    return true;
  });
  const Bytes webp = read_file(dir.file("faixa.webp"));
  ASSERT_TRUE(testing::has_signature(webp, imaging::SourceFormat::WebP));
  const auto decoded = testing::decode_bytes(webp, imaging::SourceFormat::WebP);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 1u);
  EXPECT_EQ(decoded->height, 1u);
}

// Kept whole and written as PNG, the same picture's 402 MB of samples need
// beside them only the writer's filtered rows and its file, which fit in
// the same 2 GiB; a buffer of the row's size more would not.
TEST(ProcessImage, ALongThinPictureKeptWholeIsWrittenAsPngWithinBoundedMemory) {
  TempDir dir;
  write_file(dir.file("faixa.bmp"), long_thin_bmp());
  expect_within_address_space(std::size_t{2} << 30, [&] {
    const ConversionResult result =
        process_image({568, 792, "png", dir.file("faixa.bmp"), dir.path().string(), 80, "none"});
    if (result.text != "Imagem processada e salva em " + dir.file("faixa.png")) {
      std::fprintf(stderr, "%s\n", result.text.c_str());
      return false;
    }
    return true;
  });
  const Bytes png = read_file(dir.file("faixa.png"));
  ASSERT_TRUE(testing::has_signature(png, imaging::SourceFormat::Png));
  ASSERT_GE(png.size(), 26u);
  // IHDR: 134,217,728 × 1, 8-bit truecolour.
  EXPECT_EQ(Bytes(png.begin() + 16, png.begin() + 26), (Bytes{0x08, 0, 0, 0, 0, 0, 0, 1, 8, 2}));
}

// A size, layout or quality that the writer is bound to refuse answers the
// writer's text before the resize makes a picture to throw away; every other
// order of texts stays, and memory that is short for a picture the writer
// would take still answers the resize's text.
TEST(ProcessImage, AWritersRefusalOfTheSizeComesBeforeTheResize) {
  TempDir dir;
  write_file(dir.file("foto.png"), small_png());
  const std::string out = dir.file("out");
  std::filesystem::create_directories(out);
  constexpr std::uint32_t kMax = 4294967295u;
  struct Case {
    std::optional<std::uint32_t> width, height;
    const char* format;
    const char* mode;
    float quality;
    const char* text;
  };
  const Case cases[] = {
      {kMax, 1, "png", "cover", 80, "Falha ao salvar imagem PNG."},
      {kMax, 1, "JPG", "cover", 80, "Falha ao salvar imagem JPEG."},
      {kMax, 1, "webp", "cover", 80, "Falha ao salvar imagem WebP."},
      {70000, std::nullopt, "jpeg", "proportional", 80, "Falha ao salvar imagem JPEG."},
      {std::nullopt, 20000, "webp", "proportional", 80, "Falha ao salvar imagem WebP."},
      {20000, 20000, "webp", "cover", 150, "Falha ao salvar imagem WebP."},
      {0, 792, "png", "cover", 80, "Falha ao salvar imagem PNG."},
      {kMax, 1, "gif", "cover", 80, "Formato de imagem não suportado."},
      {kMax, 1, "gif", "Cover", 80, "Modo de redimensionamento inválido."},
      {kMax, std::nullopt, "gif", "cover", 80,
       "Falha ao redimensionar a imagem: o modo cover requer largura e altura."},
      {20000, 20000, "png", "cover", 80, "Falha ao redimensionar a imagem: memória insuficiente."},
  };
  expect_within_address_space(std::size_t{1} << 30, [&] {
    bool all = true;
    for (const auto& c : cases) {
      const ConversionResult result =
          process_image({c.width, c.height, c.format, dir.file("foto.png"), out, c.quality, c.mode});
      if (result.success || result.text != c.text) {
        std::fprintf(stderr, "%s %s: %s\n", c.format, c.mode, result.text.c_str());
        all = false;
      }
    }
    return all;
  });
  EXPECT_TRUE(names_in(out).empty());
}

}  // namespace
}  // namespace glimbra::commands
