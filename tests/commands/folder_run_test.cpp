// The folder run's own logic, on pools of a chosen size, with the real
// single-image conversion or a stand-in for it: which entries reach a
// conversion and with what, the order of the answer, and the guards for
// same-stem entries and runs into their own folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands/batch_process_images_internal.hpp"
#include "commands/messages.hpp"
#include "commands/path_rules.hpp"
#include "commands/process_image.hpp"
#include "folder_fixtures.hpp"
#include "imaging/output_file.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace glimbra::commands::internal {
namespace {

namespace fs = std::filesystem;
using namespace folder_fixtures;
using glimbra::testing::TempDir;

std::string output_of(const ProcessImageArgs& args) {
  return output_path_for(args.output_path, file_name(args.input_path).value_or(""), args.format);
}

// A stand-in that answers as a conversion that wrote its output would, and
// writes nothing; a file whose name holds "bad" fails with a text of its own.
ConversionResult answer_only(ProcessImageArgs args) {
  if (file_name(args.input_path).value_or("").find("bad") != std::string_view::npos) {
    return ConversionResult::error("erro de " + args.input_path);
  }
  return ConversionResult::saved(output_of(args));
}

// A stand-in whose output appears whole or not at all, as the real writer's
// rename makes it; its temporaries go to `scratch`, outside the folder listed.
ImageConversion write_whole(const std::string& scratch) {
  auto serial = std::make_shared<std::atomic<int>>(0);
  return [scratch, serial](ProcessImageArgs args) {
    const std::string temporary = scratch + "/partial" + std::to_string((*serial)++);
    const std::string path = output_of(args);
    write_file(temporary, "converted");
    fs::rename(temporary, path);
    return ConversionResult::saved(path);
  };
}

// Stands between a run and its conversion and records what the run asked:
// each request in the order the calls began, how often each input was
// converted, conversions that began while another one with the same output
// path was under way, and inputs that the run itself had written before.
class Recorder {
 public:
  explicit Recorder(ImageConversion inner, std::chrono::milliseconds hold = {})
      : inner_(std::move(inner)), hold_(hold) {}

  ImageConversion conversion() {
    return [this](ProcessImageArgs args) { return convert(std::move(args)); };
  }

  std::vector<ProcessImageArgs> calls;
  std::map<std::string, int> converted;
  int overlaps = 0;
  std::vector<std::string> own_outputs_taken;

  std::vector<std::string> inputs() const {
    std::vector<std::string> result;
    for (const auto& call : calls) result.push_back(call.input_path);
    return result;
  }

 private:
  ConversionResult convert(ProcessImageArgs args) {
    const std::string output = output_of(args);
    {
      std::lock_guard guard(lock_);
      calls.push_back(args);
      ++converted[args.input_path];
      if (written_.contains(args.input_path)) own_outputs_taken.push_back(args.input_path);
      if (in_progress_.contains(output)) ++overlaps;
      in_progress_.insert(output);
    }
    // Done also when the conversion throws.
    struct Release {
      Recorder& recorder;
      const std::string& output;
      ~Release() {
        std::lock_guard guard(recorder.lock_);
        recorder.in_progress_.erase(recorder.in_progress_.find(output));
      }
    } releasing{*this, output};
    if (hold_.count() > 0) std::this_thread::sleep_for(hold_);
    ConversionResult result = inner_(std::move(args));
    if (result.written_path) {
      std::lock_guard guard(lock_);
      written_.insert(*result.written_path);
    }
    return result;
  }

  ImageConversion inner_;
  std::chrono::milliseconds hold_;
  std::mutex lock_;
  std::multiset<std::string> in_progress_;
  std::set<std::string> written_;
};

TEST(FolderRun, EveryRegularFileReachesTheConversionWithTheRunSettings) {
  TempDir root;
  const std::string in = root.file("in");
  fs::create_directory(in);
  write_file(in + "/a.png", "x");
  write_file(in + "/notes.txt", "x");
  fs::create_directory(in + "/sub");
  fs::create_directory_symlink(in + "/sub", in + "/folder-link");
  fs::create_symlink(in + "/a.png", in + "/file-link.png");
  fs::create_symlink(in + "/nothing.png", in + "/broken.png");

  // The trailing separator of the input folder is not doubled.
  for (const std::string& input_dir : {in, in + "/"}) {
    SCOPED_TRACE(input_dir);
    Recorder recorder(answer_only);
    WorkerPool pool(3);
    const auto answer = run_batch(pool, recorder.conversion(),
                                  {568, std::nullopt, "WebP", input_dir, root.file("out"), 77.5f, "proportional"});
    ASSERT_FALSE(answer.error) << *answer.error;
    std::vector<std::string> inputs = recorder.inputs();
    std::sort(inputs.begin(), inputs.end());
    EXPECT_EQ(inputs, (std::vector<std::string>{in + "/a.png", in + "/file-link.png", in + "/notes.txt"}));
    for (const auto& call : recorder.calls) {
      EXPECT_EQ(call.width, 568u);
      EXPECT_EQ(call.height, std::nullopt);
      EXPECT_EQ(call.format, "WebP");
      EXPECT_EQ(call.output_path, root.file("out"));
      EXPECT_EQ(call.quality, 77.5f);
      EXPECT_EQ(call.resize_mode, "proportional");
    }
    std::multiset<std::string> texts(answer.texts.begin(), answer.texts.end());
    const std::string done = processed(root.file("out") + "/");
    EXPECT_EQ(texts, (std::multiset<std::string>{done + "a.WebP", done + "file-link.WebP", done + "notes.WebP"}));
  }
}

TEST(FolderRun, WithOneWorkerTheAnswerFollowsTheListing) {
  // One worker takes the entries in the order the system lists them: the
  // texts follow that order, and so does the choice of the first error,
  // which is then the whole answer though every file was converted.
  struct Case {
    const char* name;
    bool real;  // process_image, else answer_only
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {"real conversions", true, {"k.png", "b.png", "sub/", "z.png", "a.png", "m.png", "c.png"}},
      {"failures", false, {"a.png", "bad1.png", "b.png", "bad2.png", "c.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const std::string in = root.file("in"), out = root.file("out");
    make_entries(in, c.entries);
    // directory_iterator and readdir list in the same order.
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(in)) {
      if (entry.is_regular_file()) listed.push_back(entry.path().string());
    }

    Recorder recorder(c.real ? ImageConversion(process_image) : ImageConversion(answer_only));
    WorkerPool one(1);
    const auto answer = run_batch(one, recorder.conversion(), {{}, {}, "png", in, out, 80, "none"});
    EXPECT_EQ(recorder.inputs(), listed);
    const auto first_bad = std::find_if(listed.begin(), listed.end(), [](const std::string& path) {
      return fs::path(path).filename().string().find("bad") != std::string::npos;
    });
    if (first_bad != listed.end()) {
      ASSERT_TRUE(answer.error);
      EXPECT_EQ(*answer.error, "erro de " + *first_bad);
      EXPECT_TRUE(answer.texts.empty());
    } else {
      ASSERT_FALSE(answer.error) << *answer.error;
      std::vector<std::string> expected;
      for (const auto& path : listed) expected.push_back(processed(output_path_for(out, *file_name(path), "png")));
      EXPECT_EQ(answer.texts, expected);
    }
  }
}

TEST(FolderRun, AConversionThatThrowsAnswersTheEntryFailureAfterEveryFileWasConverted) {
  TempDir root;
  const std::string in = root.file("in");
  fs::create_directory(in);
  for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) write_file(in + "/" + name, "x");
  const ImageConversion throws_on_b = [](ProcessImageArgs args) {
    if (args.input_path.ends_with("/b.png")) throw std::bad_alloc();
    return ConversionResult::ok("feito " + args.input_path);
  };
  for (const unsigned workers : {1u, 3u}) {
    Recorder recorder(throws_on_b);
    WorkerPool pool(workers);
    BatchConversionResult answer;
    EXPECT_NO_THROW(answer = run_batch(pool, recorder.conversion(), {{}, {}, "png", in, root.file("out"), 80, "none"}));
    ASSERT_TRUE(answer.error) << workers;
    EXPECT_EQ(*answer.error, messages::kEntryFailed);
    EXPECT_EQ(recorder.calls.size(), 4u);
  }
}

TEST(FolderRun, EntriesWithOneOutputPathNeverConvertAtOnce) {
  // Every source of a stem writes f<i>.png, and each text names that file.
  struct Case {
    const char* name;
    // process_image, whose sources differ in size so that the file left is
    // whole exactly when it has one of their sizes; else answer_only, held
    // a while so that entries of one stem meet on the workers.
    bool real;
    int stems;
    std::vector<std::pair<std::string, Size>> sources;  // extension, size
    unsigned workers;                                    // 0: the shared pool
  };
  const Case cases[] = {
      {"real conversions", true, 8, {{".png", {64, 48}}, {".jpg", {40, 30}}}, 0},
      {"a stand-in", false, 6, {{".jpg", {}}, {".png", {}}, {".PNG", {}}, {".tif", {}}}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const std::string in = root.file("in"), out = root.file("out");
    fs::create_directory(in);
    for (int i = 0; i < c.stems; ++i) {
      for (const auto& [extension, size] : c.sources) {
        const std::string path = in + "/f" + std::to_string(i) + extension;
        if (!c.real) {
          write_file(path, "x");
        } else if (extension == ".png") {
          write_png_by_libpng(path, size.first, size.second);
        } else {
          const glimbra::testing::Bytes grey(std::size_t{size.first} * size.second, 128);
          write_file(path, glimbra::testing::jpeg_by_libjpeg(size.first, size.second, 1, grey));
        }
      }
    }
    Recorder recorder(c.real ? ImageConversion(process_image) : ImageConversion(answer_only),
                      std::chrono::milliseconds(c.real ? 0 : 5));
    std::optional<WorkerPool> own_pool;
    if (c.workers != 0) own_pool.emplace(c.workers);
    const auto answer = run_batch(own_pool ? *own_pool : shared_worker_pool(), recorder.conversion(),
                                  {{}, {}, "png", in, out, 80, "none"});
    ASSERT_FALSE(answer.error) << *answer.error;
    const std::size_t total = c.stems * c.sources.size();
    EXPECT_EQ(recorder.calls.size(), total);
    EXPECT_EQ(recorder.overlaps, 0);
    ASSERT_EQ(answer.texts.size(), total);
    std::map<std::string, std::size_t> named;
    for (const auto& text : answer.texts) ++named[text];
    for (int i = 0; i < c.stems; ++i) {
      const std::string output = out + "/f" + std::to_string(i) + ".png";
      EXPECT_EQ(named[processed(output)], c.sources.size()) << output;
      if (!c.real) continue;
      const auto size = png_size(output);
      ASSERT_TRUE(size) << output << " is not a complete PNG";
      EXPECT_TRUE(std::any_of(c.sources.begin(), c.sources.end(),
                              [&](const auto& source) { return source.second == *size; }))
          << output;
    }
    if (c.real) {
      EXPECT_EQ(names_in(out).size(), std::size_t(c.stems));
    }
  }
}

TEST(FolderRun, RunIntoItsOwnFolderConvertsEachFileOnce) {
  // First into webp: every original once, none of the outputs. Then into
  // png, in place: each stem has its original and a .webp; either may be
  // converted (an original may be replaced before the listing reaches it),
  // never a file that the run itself wrote.
  struct Case {
    const char* name;
    // process_image, whose writer puts its temporaries into the folder being
    // listed; else write_whole, whose outputs appear whole.
    bool real;
    int files;
    std::string stem;
    unsigned workers;  // 0: the shared pool
    const char* output_suffix;
  };
  const Case cases[] = {
      {"real conversions", true, 120, "foto", 0, ""},
      // Enough files with long names that the listing takes many reads of
      // the folder, so outputs appear in it while it is still being read.
      {"outputs that appear during the listing", false, 1500, std::string(80, 'n'), 4, "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const std::string in = root.file("in");
    fs::create_directory(in);
    for (int i = 0; i < c.files; ++i) {
      const std::string path = in + "/" + c.stem + std::to_string(i);
      if (c.real) {
        write_png_by_libpng(path + ".png", 96, 64);
      } else {
        write_file(path + (i % 2 ? ".png" : ".jpg"), "x");
      }
    }
    std::optional<WorkerPool> own_pool;
    if (c.workers != 0) own_pool.emplace(c.workers);
    WorkerPool& pool = own_pool ? *own_pool : shared_worker_pool();

    for (const std::string format : {"webp", "png"}) {
      SCOPED_TRACE(format);
      std::set<std::string> before;
      for (const auto& entry : fs::directory_iterator(in)) before.insert(entry.path().string());
      Recorder recorder(c.real ? ImageConversion(process_image) : write_whole(root.path().string()));
      const auto answer =
          run_batch(pool, recorder.conversion(), {{}, {}, format, in, in + c.output_suffix, 80, "none"});
      ASSERT_FALSE(answer.error) << *answer.error;
      EXPECT_TRUE(recorder.own_outputs_taken.empty())
          << recorder.own_outputs_taken.size() << " outputs converted again, e.g. "
          << recorder.own_outputs_taken.front();
      std::set<std::string> inputs;
      for (const auto& [input, count] : recorder.converted) {
        EXPECT_EQ(count, 1) << input;
        EXPECT_TRUE(before.contains(input)) << input;
        inputs.insert(input);
      }
      EXPECT_EQ(answer.texts.size(), inputs.size());
      if (format == "webp") {
        EXPECT_EQ(inputs, before);
        EXPECT_EQ(names_in(in).size(), 2u * c.files);
      } else {
        EXPECT_GE(inputs.size(), std::size_t(c.files));
        EXPECT_LE(inputs.size(), 2u * c.files);
      }
      for (const auto& name : names_in(in)) EXPECT_FALSE(imaging::is_temporary_output_name(name)) << name;
    }
  }
}

}  // namespace
}  // namespace glimbra::commands::internal
