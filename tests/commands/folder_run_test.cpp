// The folder run's own logic, with a stand-in for the single-image conversion:
// the listing, which entries reach a conversion and with what, the answer's
// walk, and the guards for same-stem entries and runs into their own folder.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/batch_process_images_internal.hpp"
#include "commands/messages.hpp"
#include "support/temp_dir.hpp"

namespace glimbra::commands::internal {
namespace {

using glimbra::testing::TempDir;
using glimbra::testing::write_file;
using Kind = RawListingStep::Kind;

std::vector<ListingItem> take_all(FolderListing& listing, std::size_t limit = 1000) {
  std::vector<ListingItem> items;
  while (auto item = listing.take()) {
    items.push_back(*item);
    if (items.size() > limit) break;
  }
  return items;
}

TEST(FolderListing, ListsEveryEntryOnceWithoutDotEntries) {
  TempDir dir;
  write_file(dir.file("a.png"), "x");
  write_file(dir.file(".hidden"), "x");
  std::filesystem::create_directory(dir.path() / "sub");
  auto listing = FolderListing::open(dir.path().string());
  ASSERT_TRUE(listing);
  std::multiset<std::string> names;
  for (const auto& item : take_all(*listing)) {
    EXPECT_FALSE(item.failed);
    names.insert(item.name);
  }
  EXPECT_EQ(names, (std::multiset<std::string>{".hidden", "a.png", "sub"}));
  EXPECT_FALSE(listing->take()) << "a listing stays at its end";
  EXPECT_FALSE(FolderListing::open(dir.file("missing")));
  EXPECT_FALSE(FolderListing::open(dir.file("a.png")));
}

TEST(FolderListing, FailuresAreItemsAndARepeatingFailureEndsTheListing) {
  // Entries, a few failures, more entries, then a place that fails for good.
  std::vector<RawListingStep> script = {{Kind::Entry, "."}, {Kind::Entry, "a"},  {Kind::Failure, ""},
                                        {Kind::Failure, ""}, {Kind::Entry, ".."}, {Kind::Entry, "b"}};
  std::size_t reads = 0;
  FolderListing listing([&]() -> RawListingStep {
    ++reads;
    if (reads <= script.size()) return script[reads - 1];
    return {Kind::Failure, ""};
  });
  const auto items = take_all(listing);
  ASSERT_EQ(items.size(), 4u + FolderListing::kMaxConsecutiveFailures);
  EXPECT_EQ(items[0].name, "a");
  EXPECT_TRUE(items[1].failed);
  EXPECT_TRUE(items[2].failed);
  EXPECT_EQ(items[3].name, "b");
  for (std::size_t i = 4; i < items.size(); ++i) EXPECT_TRUE(items[i].failed);
  const std::size_t reads_at_end = reads;
  EXPECT_FALSE(listing.take());
  EXPECT_EQ(reads, reads_at_end) << "read again after the end";
}

// Records every call; answers success with the output path process_image
// would write, or an error for names that contain "bad".
struct RecordingConversion {
  struct Call {
    std::optional<std::uint32_t> width, height;
    std::string format, input_path, output_path;
    float quality;
    std::string resize_mode;
  };
  std::mutex lock;
  std::vector<Call> calls;

  static std::string output_for(const std::string& input_path, const std::string& folder,
                                const std::string& format) {
    std::string name = input_path.substr(input_path.rfind('/') + 1);
    const auto point = name.rfind('.');
    if (point != std::string::npos && point != 0) name.resize(point);
    return (folder.empty() || folder.back() == '/' ? folder : folder + "/") + name + "." + format;
  }

  ImageConversion function() {
    return [this](std::optional<std::uint32_t> w, std::optional<std::uint32_t> h, std::string format,
                  std::string input, std::string output, float quality, std::string mode) {
      {
        std::lock_guard guard(lock);
        calls.push_back({w, h, format, input, output, quality, mode});
      }
      if (input.find("bad") != std::string::npos) return ConversionResult::error("erro de " + input);
      return ConversionResult::ok(std::string(messages::kProcessed) + output_for(input, output, format));
    };
  }
  std::vector<std::string> inputs() {
    std::vector<std::string> result;
    for (const auto& c : calls) result.push_back(c.input_path);
    std::sort(result.begin(), result.end());
    return result;
  }
};

TEST(FolderRun, EveryRegularFileReachesTheConversionWithTheRunSettings) {
  TempDir root;
  const std::string in = root.file("in");
  std::filesystem::create_directory(in);
  write_file(in + "/a.png", "x");
  write_file(in + "/notes.txt", "x");
  std::filesystem::create_directory(in + "/sub");
  std::filesystem::create_directory_symlink(in + "/sub", in + "/folder-link");
  std::filesystem::create_symlink(in + "/a.png", in + "/file-link.png");
  std::filesystem::create_symlink(in + "/nothing.png", in + "/broken.png");

  // The trailing separator of the input folder is not doubled.
  for (const std::string& input_dir : {in, in + "/"}) {
    SCOPED_TRACE(input_dir);
    RecordingConversion conversion;
    WorkerPool pool(3);
    const auto answer =
        run_batch(pool, conversion.function(), 568, std::nullopt, "WebP", input_dir, root.file("out"), 77.5f,
                  "proportional");
    ASSERT_FALSE(answer.error) << *answer.error;
    EXPECT_EQ(conversion.inputs(),
              (std::vector<std::string>{in + "/a.png", in + "/file-link.png", in + "/notes.txt"}));
    for (const auto& call : conversion.calls) {
      EXPECT_EQ(call.width, 568u);
      EXPECT_EQ(call.height, std::nullopt);
      EXPECT_EQ(call.format, "WebP");
      EXPECT_EQ(call.output_path, root.file("out"));
      EXPECT_EQ(call.quality, 77.5f);
      EXPECT_EQ(call.resize_mode, "proportional");
    }
    std::multiset<std::string> texts(answer.texts.begin(), answer.texts.end());
    const std::string done = std::string(messages::kProcessed) + root.file("out") + "/";
    EXPECT_EQ(texts, (std::multiset<std::string>{done + "a.WebP", done + "file-link.WebP", done + "notes.WebP"}));
  }
}

TEST(FolderRun, FirstErrorInListOrderIsTheAnswerAfterEveryFileWasConverted) {
  TempDir root;
  const std::string in = root.file("in");
  std::filesystem::create_directory(in);
  for (const char* name : {"a.png", "bad1.png", "b.png", "bad2.png", "c.png"}) write_file(in + "/" + name, "x");

  // One worker: the list follows the listing, so the first bad name listed wins.
  std::vector<std::string> listed;
  for (const auto& entry : std::filesystem::directory_iterator(in)) listed.push_back(entry.path().string());
  // directory_iterator and readdir list in the same order.
  const auto first_bad = std::find_if(listed.begin(), listed.end(),
                                      [](const std::string& p) { return p.find("bad") != std::string::npos; });

  RecordingConversion conversion;
  WorkerPool pool(1);
  const auto answer = run_batch(pool, conversion.function(), {}, {}, "png", in, root.file("out"), 80, "none");
  ASSERT_TRUE(answer.error);
  EXPECT_EQ(*answer.error, "erro de " + *first_bad);
  EXPECT_TRUE(answer.texts.empty());
  EXPECT_EQ(conversion.calls.size(), 5u);
  ASSERT_EQ(conversion.calls.size(), listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(conversion.calls[i].input_path, listed[i]);
}

TEST(FolderRun, AConversionThatThrowsAnswersTheEntryFailureAfterEveryFileWasConverted) {
  TempDir root;
  const std::string in = root.file("in");
  std::filesystem::create_directory(in);
  for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) write_file(in + "/" + name, "x");
  std::mutex lock;
  std::vector<std::string> converted;
  const ImageConversion conversion = [&](std::optional<std::uint32_t>, std::optional<std::uint32_t>, std::string,
                                         std::string input, std::string, float, std::string) {
    {
      std::lock_guard guard(lock);
      converted.push_back(input);
    }
    if (input.ends_with("/b.png")) throw std::bad_alloc();
    return ConversionResult::ok("feito " + input);
  };
  for (const unsigned workers : {1u, 3u}) {
    converted.clear();
    WorkerPool pool(workers);
    BatchConversionResult answer;
    EXPECT_NO_THROW(answer = run_batch(pool, conversion, {}, {}, "png", in, root.file("out"), 80, "none"));
    ASSERT_TRUE(answer.error) << workers;
    EXPECT_EQ(*answer.error, messages::kEntryFailed);
    EXPECT_EQ(converted.size(), 4u);
  }
}

TEST(FolderRun, EntriesWithOneOutputPathNeverConvertAtOnce) {
  TempDir root;
  const std::string in = root.file("in");
  std::filesystem::create_directory(in);
  for (int i = 0; i < 6; ++i) {
    for (const char* extension : {".jpg", ".png", ".PNG", ".tif"}) {
      write_file(in + "/foto" + std::to_string(i) + extension, "x");
    }
  }
  std::mutex lock;
  std::set<std::string> in_progress;
  int overlaps = 0;
  int conversions = 0;
  ImageConversion conversion = [&](std::optional<std::uint32_t>, std::optional<std::uint32_t>, std::string format,
                                   std::string input, std::string output, float, std::string) {
    const std::string path = RecordingConversion::output_for(input, output, format);
    {
      std::lock_guard guard(lock);
      ++conversions;
      if (!in_progress.insert(path).second) ++overlaps;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
      std::lock_guard guard(lock);
      in_progress.erase(path);
    }
    return ConversionResult::ok(std::string(messages::kProcessed) + path);
  };
  WorkerPool pool(8);
  const auto answer = run_batch(pool, conversion, {}, {}, "png", in, root.file("out"), 80, "none");
  ASSERT_FALSE(answer.error);
  EXPECT_EQ(conversions, 24);
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(answer.texts.size(), 24u);
}

TEST(FolderRun, RunIntoItsOwnFolderConvertsEachFileOnce) {
  // The stand-in makes each output appear whole, as the real writer's rename
  // does. Enough files with long names that the listing takes many reads of
  // the folder, so outputs appear in it while it is still being read.
  TempDir root;
  const std::string in = root.file("in");
  std::filesystem::create_directory(in);
  const std::string long_name(80, 'n');
  for (int i = 0; i < 1500; ++i) {
    write_file(in + "/" + long_name + std::to_string(i) + (i % 2 ? ".png" : ".jpg"), "x");
  }

  // webp: every original once. png then: the .webp outputs of the first run
  // are inputs and some originals are replaced in place. Never is a file that
  // the run wrote converted.
  for (const std::string format : {"webp", "png"}) {
    SCOPED_TRACE(format);
    std::set<std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator(in)) before.insert(entry.path().string());
    std::mutex lock;
    std::map<std::string, int> converted;
    std::set<std::string> written;
    int own_outputs_taken = 0;
    int serial = 0;
    ImageConversion conversion = [&](std::optional<std::uint32_t>, std::optional<std::uint32_t>,
                                     std::string format, std::string input, std::string output, float,
                                     std::string) {
      std::string temporary;
      {
        std::lock_guard guard(lock);
        ++converted[input];
        if (written.contains(input)) ++own_outputs_taken;
        temporary = root.file("partial" + std::to_string(serial++));
      }
      const std::string path = RecordingConversion::output_for(input, output, format);
      write_file(temporary, "converted");
      std::filesystem::rename(temporary, path);
      {
        std::lock_guard guard(lock);
        written.insert(path);
      }
      return ConversionResult::ok(std::string(messages::kProcessed) + path);
    };
    WorkerPool pool(4);
    const auto answer = run_batch(pool, conversion, {}, {}, format, in, in + "/", 80, "none");
    ASSERT_FALSE(answer.error);
    EXPECT_EQ(own_outputs_taken, 0);
    std::set<std::string> inputs;
    for (const auto& [input, count] : converted) {
      EXPECT_EQ(count, 1) << input;
      EXPECT_TRUE(before.contains(input)) << input;
      inputs.insert(input);
    }
    if (format == "webp") {
      EXPECT_EQ(inputs, before);
    }
    EXPECT_EQ(answer.texts.size(), converted.size());
  }
}

}  // namespace
}  // namespace glimbra::commands::internal
