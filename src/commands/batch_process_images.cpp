#include "commands/batch_process_images.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "commands/batch_process_images_internal.hpp"
#include "commands/messages.hpp"
#include "commands/path_rules.hpp"
#include "commands/process_image.hpp"
#include "imaging/output_file.hpp"
#include "text/utf8.hpp"

namespace glimbra::commands {
namespace internal {

// --- Listing -----------------------------------------------------------------

std::optional<FolderListing> FolderListing::open(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  return FolderListing(dir);
}

FolderListing::FolderListing(std::function<RawListingStep()> read) : read_(std::move(read)) {}

FolderListing::FolderListing(DIR* dir) : dir_(dir) {}

FolderListing::FolderListing(FolderListing&& other) noexcept
    : dir_(std::exchange(other.dir_, nullptr)),
      read_(std::move(other.read_)),
      consecutive_failures_(other.consecutive_failures_),
      ended_(std::exchange(other.ended_, true)) {}

FolderListing::~FolderListing() { close(); }

void FolderListing::close() {
  if (dir_ != nullptr) ::closedir(std::exchange(dir_, nullptr));
}

std::optional<ListingItem> FolderListing::take() {
  while (!ended_) {
    RawListingStep step;
    if (dir_ != nullptr) {
      errno = 0;
      const dirent* entry = ::readdir(dir_);
      if (entry != nullptr) {
        step = {RawListingStep::Kind::Entry, entry->d_name};
      } else {
        step.kind = errno != 0 ? RawListingStep::Kind::Failure : RawListingStep::Kind::End;
      }
    } else if (read_) {
      step = read_();
    }

    switch (step.kind) {
      case RawListingStep::Kind::End:
        ended_ = true;
        close();
        return std::nullopt;
      case RawListingStep::Kind::Failure:
        // A folder that fails at the same place keeps failing there; give up
        // after a bounded run of failures rather than loop for ever.
        if (++consecutive_failures_ >= kMaxConsecutiveFailures) {
          ended_ = true;
          close();
        }
        return ListingItem{true, {}};
      case RawListingStep::Kind::Entry:
        consecutive_failures_ = 0;
        if (step.name == "." || step.name == "..") continue;
        return ListingItem{false, std::move(step.name)};
    }
  }
  return std::nullopt;
}

namespace {

// --- File system -------------------------------------------------------------

bool is_directory(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The folder with every missing parent, outermost first. Whatever mkdir says
// along the way, the folder counts as made when it is there at the end: a
// parent that already exists, or one that another process makes meanwhile, is
// no failure.
bool make_directory_with_parents(const std::string& path) {
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/' && path[i - 1] != '/') ::mkdir(path.substr(0, i).c_str(), 0777);
  }
  ::mkdir(path.c_str(), 0777);
  return is_directory(path);
}

struct FileIdentity {
  dev_t device;
  ino_t inode;
  auto operator<=>(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const std::string& path, bool require_regular) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  if (require_regular && !S_ISREG(status.st_mode)) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino};
}

// --- One run -----------------------------------------------------------------

// Read-only for the length of the run; every conversion of it shares them.
struct RunSettings {
  const ImageConversion& convert;
  const std::optional<std::uint32_t>& width;
  const std::optional<std::uint32_t>& height;
  const std::string& format;
  const std::string& input_dir;
  const std::string& output_dir;
  const float& quality;
  const std::string& resize_mode;
};

struct RunContext {
  RunContext(RunSettings settings, bool writes_into_input)
      : settings(settings), writes_into_input(writes_into_input) {}

  const RunSettings settings;
  // The outputs land in the folder being listed, so the listing may hand the
  // run its own files.
  const bool writes_into_input;

  std::mutex lock;
  std::condition_variable released;
  std::set<std::string> outputs_in_progress;
  std::set<FileIdentity> written;  // only kept when writes_into_input
};

// Holds one output path for the length of a conversion, so that two entries
// with the same stem never write that file at once.
class OutputClaim {
 public:
  OutputClaim(RunContext& run, std::string path) : run_(run), path_(std::move(path)) {
    std::unique_lock guard(run_.lock);
    run_.released.wait(guard, [&] { return !run_.outputs_in_progress.contains(path_); });
    run_.outputs_in_progress.insert(path_);
  }
  ~OutputClaim() {
    {
      std::lock_guard guard(run_.lock);
      run_.outputs_in_progress.erase(path_);
    }
    run_.released.notify_all();
  }
  OutputClaim(const OutputClaim&) = delete;
  OutputClaim& operator=(const OutputClaim&) = delete;

 private:
  RunContext& run_;
  std::string path_;
};

// The path that process_image writes an entry's output to: the stem, ".",
// the format text as sent, in the output folder.
std::string output_path_for(const RunSettings& settings, std::string_view name) {
  std::string output_name(file_stem(name));
  output_name += '.';
  output_name += settings.format;
  return join_path(settings.output_dir, output_name);
}

// An empty text stands for an entry that is not converted and leaves no trace.
ConversionResult passed_over() { return ConversionResult::ok({}); }

ConversionResult process_directory_entry(const ListingItem& item, RunContext& run) {
  if (item.failed) return ConversionResult::error(messages::kEntryFailed);

  const RunSettings& settings = run.settings;
  // A file still being written by a writer of ours, or one a killed writer
  // left behind, is never a picture to convert.
  if (imaging::is_temporary_output_name(item.name)) return passed_over();
  std::string path = join_path(settings.input_dir, item.name);
  if (!identity_of(path, /*require_regular=*/true)) return passed_over();
  // A name that is not valid UTF-8 cannot become the path text a conversion
  // takes: as where the system gives such a name with U+FFFD in its place,
  // the entry fails to open under that repaired name. It is not converted,
  // since the repaired name may be another file's, and two such names would
  // share one output.
  if (!text::is_valid_utf8(item.name)) {
    return ConversionResult::error(std::string(messages::kOpenFailed) + text::to_valid_utf8(item.name));
  }

  const std::string output_path = output_path_for(settings, item.name);
  OutputClaim claim(run, output_path);

  if (run.writes_into_input) {
    // Looked at again under the claim: a conversion of this run that writes
    // this name has finished by now, and the file may be its output.
    const auto identity = identity_of(path, /*require_regular=*/true);
    if (!identity) return passed_over();
    std::lock_guard guard(run.lock);
    if (run.written.contains(*identity)) return passed_over();
  }

  ConversionResult result = settings.convert(settings.width, settings.height, settings.format, std::move(path),
                                             settings.output_dir, settings.quality, settings.resize_mode);

  if (run.writes_into_input && result.success) {
    std::string_view written_path = result.text;
    if (written_path.starts_with(messages::kProcessed)) {
      written_path.remove_prefix(messages::kProcessed.size());
    } else {
      written_path = output_path;
    }
    if (const auto identity = identity_of(std::string(written_path), /*require_regular=*/false)) {
      std::lock_guard guard(run.lock);
      run.written.insert(*identity);
    }
  }
  return result;
}

// The steps of a run. `failure` names the step under way, so that anything
// thrown inside it (memory that cannot be had) answers that step's text.
BatchConversionResult run_steps(WorkerPool& pool, const ImageConversion& convert,
                                std::optional<std::uint32_t> width, std::optional<std::uint32_t> height,
                                std::string& format, std::string& input_dir, std::string& output_dir,
                                float quality, std::string& resize_mode, std::stop_token& stop,
                                std::string_view& failure) {
  BatchConversionResult answer;
  failure = messages::kInputNotDirectory;
  if (!is_directory(input_dir)) {
    answer.error = std::string(messages::kInputNotDirectory);
    return answer;
  }
  failure = messages::kOutputDirFailed;
  if (!output_dir.empty() && !is_directory(output_dir) && !make_directory_with_parents(output_dir)) {
    answer.error = std::string(messages::kOutputDirFailed);
    return answer;
  }
  failure = messages::kListingFailed;
  std::optional<FolderListing> listing = FolderListing::open(input_dir);
  if (!listing) {
    answer.error = std::string(messages::kListingFailed);
    return answer;
  }

  // An empty output folder text means the working folder.
  const auto input_identity = identity_of(input_dir, false);
  const auto output_identity = identity_of(output_dir.empty() ? std::string(".") : output_dir, false);
  RunContext run({convert, width, height, format, input_dir, output_dir, quality, resize_mode},
                 input_identity && output_identity && *input_identity == *output_identity);

  // From here on an entry that cannot be dealt with stands for the failure.
  failure = messages::kEntryFailed;
  std::vector<ConversionResult> results = map_sequential_source(
      pool,
      [&]() -> std::optional<ListingItem> {
        if (stop.stop_requested()) return std::nullopt;
        return listing->take();
      },
      [&](ListingItem&& item) { return process_directory_entry(item, run); },
      [] { return ConversionResult::error(messages::kEntryFailed); });

  answer.texts.reserve(results.size());
  for (ConversionResult& result : results) {
    if (result.text.empty()) continue;
    if (!result.success) {
      answer.error = std::move(result.text);
      answer.texts.clear();
      return answer;
    }
    answer.texts.push_back(std::move(result.text));
  }
  return answer;
}

}  // namespace

BatchConversionResult run_batch(WorkerPool& pool, const ImageConversion& convert,
                                std::optional<std::uint32_t> width, std::optional<std::uint32_t> height,
                                std::string format, std::string input_dir, std::string output_dir,
                                float quality, std::string resize_mode, std::stop_token stop) {
  std::string_view failure = messages::kInputNotDirectory;
  try {
    return run_steps(pool, convert, width, height, format, input_dir, output_dir, quality, resize_mode, stop,
                     failure);
  } catch (...) {
    BatchConversionResult answer;
    answer.error = std::string(failure);
    return answer;
  }
}

}  // namespace internal

BatchConversionResult batch_process_images(std::optional<std::uint32_t> width,
                                           std::optional<std::uint32_t> height, std::string format,
                                           std::string input_dir, std::string output_dir, float quality,
                                           std::string resize_mode, std::stop_token stop) {
  try {
    return internal::run_batch(shared_worker_pool(), process_image, width, height, std::move(format),
                               std::move(input_dir), std::move(output_dir), quality, std::move(resize_mode),
                               std::move(stop));
  } catch (...) {
    // The pool could not be made on its first use: no entry can be converted.
    BatchConversionResult answer;
    answer.error = std::string(messages::kEntryFailed);
    return answer;
  }
}

}  // namespace glimbra::commands
