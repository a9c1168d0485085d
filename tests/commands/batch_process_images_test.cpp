// The folder command end to end, with the real single-image conversion and
// small PNG fixtures made here.
#include "commands/batch_process_images.hpp"

#include <png.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "commands/batch_process_images_internal.hpp"
#include "commands/messages.hpp"
#include "commands/process_image.hpp"
#include "commands/write_output_image.hpp"
#include "imaging/output_file.hpp"
#include "support/child_process.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace glimbra::commands {
namespace {

namespace fs = std::filesystem;
using glimbra::testing::TempDir;
using glimbra::testing::write_file;
using Size = std::pair<std::uint32_t, std::uint32_t>;

void write_png(const std::string& path, std::uint32_t width, std::uint32_t height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 37 + width);
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr)) << path;
}

// The size of a complete, readable PNG file; nothing for anything else.
std::optional<Size> png_size(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return std::nullopt;
  return Size{image.width, image.height};
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string processed(const std::string& path) { return std::string(messages::kProcessed) + path; }

// Entries made in the input folder: "name.png" a 4×3 PNG, "name.txt" a text
// file, "name/" a folder, "name@target" a link to target (which may be missing).
void make_entries(const std::string& folder, const std::vector<std::string>& entries) {
  fs::create_directories(folder);
  for (const std::string& entry : entries) {
    if (const auto at = entry.find('@'); at != std::string::npos) {
      fs::create_symlink(entry.substr(at + 1), folder + "/" + entry.substr(0, at));
    } else if (entry.back() == '/') {
      fs::create_directory(folder + "/" + entry);
    } else if (entry.ends_with(".png")) {
      write_png(folder + "/" + entry, 4, 3);
    } else {
      write_file(folder + "/" + entry, "nada de imagem");
    }
  }
}

TEST(BatchProcessImages, EdgeCases) {
  // Paths beginning with "/" are taken under the test's folder, which holds
  // a file "plain.txt"; "in" is the input folder made from `entries`.
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::string input_dir;
    std::string output_dir;
    std::string format;
    std::string mode;
    std::optional<std::string_view> error;
    std::vector<std::string> texts;         // output paths named, in any order
    std::optional<std::vector<std::string>> output_names;  // nothing: the output folder must not exist
  };
  const Case cases[] = {
      {"missing input", {}, "/nothing", "/out", "png", "none", messages::kInputNotDirectory, {}, std::nullopt},
      {"input is a file", {}, "/plain.txt", "/out", "png", "none", messages::kInputNotDirectory, {}, std::nullopt},
      {"empty input", {}, "", "/out", "png", "none", messages::kInputNotDirectory, {}, std::nullopt},
      {"output with two missing parents", {"a.png"}, "/in", "/x/y/out", "png", "none", std::nullopt,
       {"/x/y/out/a.png"}, std::vector<std::string>{"a.png"}},
      {"output is a file", {"a.png"}, "/in", "/plain.txt", "png", "none", messages::kOutputDirFailed, {},
       std::nullopt},
      {"output under a file", {"a.png"}, "/in", "/plain.txt/out", "png", "none", messages::kOutputDirFailed, {},
       std::nullopt},
      {"empty folder", {}, "/in", "/out", "png", "none", std::nullopt, {}, std::vector<std::string>{}},
      {"only subfolders", {"sub/", "more/"}, "/in", "/out", "png", "none", std::nullopt, {},
       std::vector<std::string>{}},
      {"images and a text file", {"a.png", "b.png", "notas.txt"}, "/in", "/out", "png", "none",
       "Falha ao decodificar a imagem: notas.txt", {}, std::vector<std::string>{"a.png", "b.png"}},
      {"unsupported format", {"a.png", "b.png"}, "/in", "/out", "gif", "none", messages::kUnsupportedFormat, {},
       std::vector<std::string>{}},
      {"invalid mode", {"a.png", "b.png"}, "/in", "/out", "png", "Cover", messages::kInvalidResizeMode, {},
       std::vector<std::string>{}},
      {"links", {"a.png", "sub/", "to-file.png@a.png", "to-folder@sub", "broken.png@missing.png"}, "/in", "/out",
       "webp", "none", std::nullopt, {"/out/a.webp", "/out/to-file.webp"},
       std::vector<std::string>{"a.webp", "to-file.webp"}},
      {"input ending in a separator", {"a.png"}, "/in/", "/out/", "PNG", "none", std::nullopt, {"/out/a.PNG"},
       std::vector<std::string>{"a.PNG"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const auto under_root = [&](const std::string& path) {
      return path.starts_with('/') ? root.path().string() + path : path;
    };
    write_file(root.file("plain.txt"), "texto");
    make_entries(root.file("in"), c.entries);

    const BatchConversionResult answer = batch_process_images(std::nullopt, std::nullopt, c.format,
                                                              under_root(c.input_dir), under_root(c.output_dir),
                                                              80.0f, c.mode);
    if (c.error) {
      ASSERT_TRUE(answer.error);
      EXPECT_EQ(*answer.error, *c.error);
      EXPECT_TRUE(answer.texts.empty());
    } else {
      ASSERT_FALSE(answer.error) << *answer.error;
      std::multiset<std::string> expected;
      for (const auto& path : c.texts) expected.insert(processed(under_root(path)));
      EXPECT_EQ(std::multiset<std::string>(answer.texts.begin(), answer.texts.end()), expected);
    }
    if (c.output_names) {
      EXPECT_EQ(names_in(under_root(c.output_dir)), *c.output_names);
      for (const auto& name : *c.output_names) {
        if (name.ends_with(".png") || name.ends_with(".PNG")) {
          EXPECT_EQ(png_size(under_root(c.output_dir) + "/" + name), Size(4, 3));
        }
      }
    } else if (c.output_dir != "/plain.txt") {
      EXPECT_FALSE(fs::exists(under_root(c.output_dir))) << "output folder made";
    }
  }
}

TEST(BatchProcessImages, PassesOverTemporariesThatAKilledWriterLeft) {
  // A writer of ours killed between making its temporary and renaming it (by
  // the file size limit, at its first write) leaves one in the folder that
  // is later converted.
  TempDir root;
  const std::string in = root.file("in");
  make_entries(in, {"a.png", "b.png"});
  const auto picture = testing::make_image(2, 2, imaging::SampleLayout::Rgb8);
  const int status = testing::run_in_child([&] {
    const rlimit limit{0, 0};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return write_output_image(picture, "png", in + "/a.png", 75) ? 1 : 0;
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  const auto names = names_in(in);
  ASSERT_EQ(names.size(), 3u);
  ASSERT_TRUE(imaging::is_temporary_output_name(names.front())) << names.front();

  const auto answer =
      batch_process_images(std::nullopt, std::nullopt, "webp", in, root.file("out"), 80, "none");
  ASSERT_FALSE(answer.error) << *answer.error;
  EXPECT_EQ(std::set<std::string>(answer.texts.begin(), answer.texts.end()),
            (std::set<std::string>{processed(root.file("out/a.webp")), processed(root.file("out/b.webp"))}));
  EXPECT_EQ(names_in(root.file("out")), (std::vector<std::string>{"a.webp", "b.webp"}));
}

// Runs in the test's folder and comes back to the previous working folder.
class WorkingFolder {
 public:
  explicit WorkingFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
  ~WorkingFolder() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

TEST(BatchProcessImages, EmptyOutputFolderWritesBareNamesInTheWorkingFolder) {
  TempDir root;
  make_entries(root.file("in"), {"a.png", "b.png"});
  fs::create_directory(root.file("work"));
  WorkingFolder here(root.file("work"));
  const auto answer = batch_process_images(std::nullopt, std::nullopt, "png", root.file("in"), "", 80, "none");
  ASSERT_FALSE(answer.error) << *answer.error;
  EXPECT_EQ(std::set<std::string>(answer.texts.begin(), answer.texts.end()),
            (std::set<std::string>{processed("a.png"), processed("b.png")}));
  EXPECT_EQ(names_in(root.file("work")), (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_EQ(names_in(root.path()), (std::vector<std::string>{"in", "work"}));
}

TEST(BatchProcessImages, SameStemLeavesOneCompleteOutputNamedTwice) {
  // f.jpg and f.png (and more pairs, so that pairs do meet on the workers)
  // both write f.png; each pair's sources differ in size, so the output is
  // whole exactly when it has one of the two sizes.
  TempDir root;
  fs::create_directory(root.file("in"));
  const glimbra::testing::Bytes grey(40 * 30, 128);
  const glimbra::testing::Bytes jpeg = glimbra::testing::encode_jpeg(40, 30, 1, grey);
  for (int i = 0; i < 8; ++i) {
    write_png(root.file("in/f" + std::to_string(i) + ".png"), 64, 48);
    write_file(root.file("in/f" + std::to_string(i) + ".jpg"), jpeg);
  }
  const auto answer = batch_process_images(std::nullopt, std::nullopt, "png", root.file("in"), root.file("out"),
                                           80, "none");
  ASSERT_FALSE(answer.error) << *answer.error;
  ASSERT_EQ(answer.texts.size(), 16u);
  std::map<std::string, int> named;
  for (const auto& text : answer.texts) ++named[text];
  for (int i = 0; i < 8; ++i) {
    const std::string output = root.file("out/f" + std::to_string(i) + ".png");
    EXPECT_EQ(named[processed(output)], 2) << output;
    const auto size = png_size(output);
    ASSERT_TRUE(size) << output << " is not a complete PNG";
    EXPECT_TRUE(*size == Size(64, 48) || *size == Size(40, 30));
  }
  EXPECT_EQ(names_in(root.file("out")).size(), 8u);
}

TEST(BatchProcessImages, NamesThatAreNotTextFailToOpenAndWriteNothing) {
  // \xff.png and \xfe.png repaired would both be U+FFFD.png, the name of a
  // third file: only that one, whose name is text, is converted.
  TempDir root;
  const std::string in = root.file("in"), out = root.file("out"), replacement = "\xEF\xBF\xBD.png";
  fs::create_directory(in);
  write_png(in + "/\xFF.png", 4, 3);
  write_png(in + "/\xFE.png", 4, 3);
  write_png(in + "/" + replacement, 5, 2);
  write_png(in + "/ok.png", 4, 3);
  const auto answer = batch_process_images(std::nullopt, std::nullopt, "png", in, out, 80, "none");
  ASSERT_TRUE(answer.error);
  EXPECT_EQ(*answer.error, "Falha ao abrir a imagem: " + replacement);
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"ok.png", replacement}));
  EXPECT_EQ(png_size(out + "/" + replacement), Size(5, 2));
}

TEST(BatchProcessImages, OneWorkerAnswersInListingOrder) {
  TempDir root;
  std::vector<std::string> entries;
  for (const char* name : {"k.png", "b.png", "sub/", "z.png", "a.png", "m.png", "c.png"}) entries.push_back(name);
  make_entries(root.file("in"), entries);
  std::vector<std::string> expected;
  for (const auto& entry : fs::directory_iterator(root.file("in"))) {
    if (entry.is_regular_file()) expected.push_back(processed(root.file("out/" + entry.path().stem().string() + ".png")));
  }
  WorkerPool one(1);
  const auto answer = internal::run_batch(one, process_image, std::nullopt, std::nullopt, "png",
                                          root.file("in"), root.file("out"), 80, "none");
  ASSERT_FALSE(answer.error) << *answer.error;
  EXPECT_EQ(answer.texts, expected);
}

TEST(BatchProcessImages, TenHostileGifsUnderAnAddressLimitAnswerTheirTexts) {
  // Each 35-byte GIF holds a 16384 × 32767 frame on a 1 × 1 screen; ten
  // workers decoding them at once used to ask for 512 MiB of indices each,
  // and the first refusal ended the process.
  TempDir root;
  fs::create_directories(root.file("in"));
  for (int i = 0; i < 10; ++i) {
    write_file(root.file("in/g" + std::to_string(i) + ".gif"), testing::gif_frame_beyond_screen(16384, 32767));
  }
  const auto run_under_limit = [&] {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = rlim_t{2} << 30;
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
    WorkerPool pool(10);
    const auto answer = internal::run_batch(pool, process_image, std::nullopt, std::nullopt, "png",
                                            root.file("in"), root.file("out"), 80, "none");
    const bool decoding_text = answer.error && answer.error->starts_with("Falha ao decodificar a imagem: g") &&
                               answer.error->ends_with(".gif");
    std::_Exit(decoding_text ? 0 : 1);
  };
  EXPECT_EXIT(run_under_limit(), ::testing::ExitedWithCode(0), "");
}

TEST(BatchProcessImages, AStoppedRunTakesNoFurtherFile) {
  // The window closes during the first conversion: that one finishes and is
  // written whole, the rest of the folder is left alone.
  TempDir root;
  make_entries(root.file("in"), {"a.png", "b.png", "c.png", "d.png"});
  std::stop_source stop;
  int conversions = 0;
  const internal::ImageConversion stop_during_first = [&](std::optional<std::uint32_t> w,
                                                          std::optional<std::uint32_t> h, std::string f,
                                                          std::string input, std::string output, float q,
                                                          std::string mode) {
    ++conversions;
    stop.request_stop();
    return process_image(w, h, std::move(f), std::move(input), std::move(output), q, std::move(mode));
  };
  WorkerPool one(1);
  const auto answer = internal::run_batch(one, stop_during_first, std::nullopt, std::nullopt, "png",
                                          root.file("in"), root.file("out"), 80, "none", stop.get_token());
  ASSERT_FALSE(answer.error) << *answer.error;
  EXPECT_EQ(conversions, 1);
  ASSERT_EQ(answer.texts.size(), 1u);
  const std::vector<std::string> written = names_in(root.file("out"));
  ASSERT_EQ(written.size(), 1u);
  EXPECT_TRUE(png_size(root.file("out/" + written[0])));

  // Asked before it starts, the run converts nothing.
  const auto none = batch_process_images(std::nullopt, std::nullopt, "png", root.file("in"), root.file("none"), 80,
                                         "none", stop.get_token());
  ASSERT_FALSE(none.error) << *none.error;
  EXPECT_TRUE(none.texts.empty());
  EXPECT_TRUE(names_in(root.file("none")).empty());
}

TEST(BatchProcessImages, RunIntoItsOwnFolderConvertsEachPictureOnce) {
  // The real writer puts temporary files into the folder being listed, and
  // the outputs land there too; with enough pictures the listing meets them.
  TempDir root;
  const std::string in = root.file("fotos");
  fs::create_directory(in);
  std::set<std::string> originals;
  for (int i = 0; i < 120; ++i) {
    const std::string path = in + "/foto" + std::to_string(i) + ".png";
    write_png(path, 96, 64);
    originals.insert(path);
  }
  for (const std::string format : {"webp", "png"}) {
    SCOPED_TRACE(format);
    std::mutex lock;
    std::map<std::string, int> converted;
    std::set<std::string> written;
    std::vector<std::string> own_outputs_taken;
    const internal::ImageConversion counting = [&](std::optional<std::uint32_t> w, std::optional<std::uint32_t> h,
                                                   std::string f, std::string input, std::string output, float q,
                                                   std::string mode) {
      {
        std::lock_guard guard(lock);
        ++converted[input];
        if (written.contains(input)) own_outputs_taken.push_back(input);
      }
      ConversionResult result =
          process_image(w, h, std::move(f), std::move(input), std::move(output), q, std::move(mode));
      if (result.success) {
        std::lock_guard guard(lock);
        written.insert(result.text.substr(messages::kProcessed.size()));
      }
      return result;
    };
    const auto answer = internal::run_batch(shared_worker_pool(), counting, std::nullopt, std::nullopt, format,
                                            in, in, 80, "none");
    ASSERT_FALSE(answer.error) << *answer.error;
    // webp: the 120 pictures, none of the outputs. png then, in place: each
    // stem has a .png and a .webp; either may be converted (the other may be
    // replaced before the listing reaches it), never a file this run wrote.
    std::set<std::string> inputs;
    for (const auto& [input, count] : converted) {
      EXPECT_EQ(count, 1) << input;
      inputs.insert(input);
    }
    EXPECT_EQ(answer.texts.size(), converted.size());
    EXPECT_TRUE(own_outputs_taken.empty()) << own_outputs_taken.size() << " outputs converted again, e.g. "
                                           << own_outputs_taken.front();
    if (format == "webp") {
      EXPECT_EQ(inputs, originals);
      EXPECT_EQ(names_in(in).size(), 240u);
    } else {
      EXPECT_GE(converted.size(), 120u);
      EXPECT_LE(converted.size(), 240u);
    }
    for (const auto& name : names_in(in)) EXPECT_FALSE(imaging::is_temporary_output_name(name)) << name;
  }
}

}  // namespace
}  // namespace glimbra::commands
