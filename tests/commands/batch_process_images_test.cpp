// The folder command end to end, with the real single-image conversion and
// small fixtures made here: its answers and what it leaves on disk. The run's
// own logic with stand-in conversions is in folder_run_test.cpp.
#include "commands/batch_process_images.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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
#include "folder_fixtures.hpp"
#include "imaging/output_file.hpp"
#include "support/address_space.hpp"
#include "support/child_process.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace glimbra::commands {
namespace {

namespace fs = std::filesystem;
using namespace folder_fixtures;
using glimbra::testing::TempDir;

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

    const BatchConversionResult answer = batch_process_images(
        {std::nullopt, std::nullopt, c.format, under_root(c.input_dir), under_root(c.output_dir), 80.0f, c.mode});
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
  // A writer of ours killed between making its temporary and renaming it, on
  // a file system that makes no file without a name, leaves one in the folder
  // that is later converted: here a complete picture, which would convert.
  TempDir root;
  const std::string in = root.file("in");
  make_entries(in, {"a.png", "b.png"});
  fs::copy_file(in + "/a.png", in + "/.glimbra-a.png.4242-1f03a9c0e5-0.tmp");
  const auto names = names_in(in);
  ASSERT_EQ(names.size(), 3u);
  ASSERT_TRUE(imaging::is_temporary_output_name(names.front())) << names.front();

  const auto answer = batch_process_images({std::nullopt, std::nullopt, "webp", in, root.file("out"), 80, "none"});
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
  const auto answer = batch_process_images({std::nullopt, std::nullopt, "png", root.file("in"), "", 80, "none"});
  ASSERT_FALSE(answer.error) << *answer.error;
  EXPECT_EQ(std::set<std::string>(answer.texts.begin(), answer.texts.end()),
            (std::set<std::string>{processed("a.png"), processed("b.png")}));
  EXPECT_EQ(names_in(root.file("work")), (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_EQ(names_in(root.path()), (std::vector<std::string>{"in", "work"}));
}

TEST(BatchProcessImages, NamesThatAreNotTextFailToOpenAndWriteNothing) {
  // \xff.png and \xfe.png repaired would both be U+FFFD.png, the name of a
  // third file: only that one, whose name is text, is converted.
  TempDir root;
  const std::string in = root.file("in"), out = root.file("out"), replacement = "\xEF\xBF\xBD.png";
  fs::create_directory(in);
  write_png_by_libpng(in + "/\xFF.png", 4, 3);
  write_png_by_libpng(in + "/\xFE.png", 4, 3);
  write_png_by_libpng(in + "/" + replacement, 5, 2);
  write_png_by_libpng(in + "/ok.png", 4, 3);
  const auto answer = batch_process_images({std::nullopt, std::nullopt, "png", in, out, 80, "none"});
  ASSERT_TRUE(answer.error);
  EXPECT_EQ(*answer.error, "Falha ao abrir a imagem: " + replacement);
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"ok.png", replacement}));
  EXPECT_EQ(png_size(out + "/" + replacement), Size(5, 2));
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
  const int answer = testing::run_with_address_limit(std::uint64_t{2} << 30, [&] {
    WorkerPool pool(10);
    const auto answer = internal::run_batch(
        pool, process_image, {std::nullopt, std::nullopt, "png", root.file("in"), root.file("out"), 80, "none"});
    const bool decoding_text = answer.error && answer.error->starts_with("Falha ao decodificar a imagem: g") &&
                               answer.error->ends_with(".gif");
    return decoding_text ? 0 : 1;
  });
  EXPECT_EQ(answer, 0);
}

TEST(BatchProcessImages, AStoppedRunTakesNoFurtherFile) {
  // The window closes during the first conversion: that one finishes and is
  // written whole, the rest of the folder is left alone.
  TempDir root;
  make_entries(root.file("in"), {"a.png", "b.png", "c.png", "d.png"});
  std::stop_source stop;
  int conversions = 0;
  const internal::ImageConversion stop_during_first = [&](ProcessImageArgs args) {
    ++conversions;
    stop.request_stop();
    return process_image(std::move(args));
  };
  WorkerPool one(1);
  const auto answer =
      internal::run_batch(one, stop_during_first, {std::nullopt, std::nullopt, "png", root.file("in"),
                                                   root.file("out"), 80, "none"}, stop.get_token());
  ASSERT_FALSE(answer.error) << *answer.error;
  EXPECT_EQ(conversions, 1);
  ASSERT_EQ(answer.texts.size(), 1u);
  const std::vector<std::string> written = names_in(root.file("out"));
  ASSERT_EQ(written.size(), 1u);
  EXPECT_TRUE(png_size(root.file("out/" + written[0])));

  // Asked before it starts, the run converts nothing.
  const auto none = batch_process_images(
      {std::nullopt, std::nullopt, "png", root.file("in"), root.file("none"), 80, "none"}, stop.get_token());
  ASSERT_FALSE(none.error) << *none.error;
  EXPECT_TRUE(none.texts.empty());
  EXPECT_TRUE(names_in(root.file("none")).empty());
}

}  // namespace
}  // namespace glimbra::commands
