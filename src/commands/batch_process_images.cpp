#include "commands/batch_process_images.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "commands/batch_process_images_internal.hpp"
#include "commands/folder_listing.hpp"
#include "commands/messages.hpp"
#include "commands/path_rules.hpp"
#include "commands/process_image.hpp"
#include "imaging/output_file.hpp"
#include "text/utf8.hpp"

namespace glimbra::commands {
namespace internal {

namespace {

// --- File system -------------------------------------------------------------

// The system reads a path text only up to a NUL, so a text holding one would
// name another folder than the one it says: such a text names no folder, and
// none is made of it.
bool names_a_path(const std::string& path) { return path.find('\0') == std::string::npos; }

bool is_directory(const std::string& path) {
  if (!names_a_path(path)) return false;
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The folder with every missing parent, outermost first. Whatever mkdir says
// along the way, the folder counts as made when it is there at the end: a
// parent that already exists, or one that another process makes meanwhile, is
// no failure.
bool make_directory_with_parents(const std::string& path) {
  if (!names_a_path(path)) return false;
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

// What every conversion of one run shares.
struct RunContext {
  RunContext(const ImageConversion& convert, const BatchProcessImagesArgs& request, bool writes_into_input)
      : convert(convert), request(request), writes_into_input(writes_into_input) {}

  const ImageConversion& convert;
  // Read-only for the length of the run.
  const BatchProcessImagesArgs& request;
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

// An empty text stands for an entry that is not converted and leaves no trace.
ConversionResult passed_over() { return ConversionResult::ok({}); }

ConversionResult process_directory_entry(const ListingItem& item, RunContext& run) {
  if (item.failed) return ConversionResult::error(messages::kEntryFailed);

  const BatchProcessImagesArgs& request = run.request;
  // A file still being written by a writer of ours, or one a killed writer
  // left behind, is never a picture to convert.
  if (imaging::is_temporary_output_name(item.name)) return passed_over();
  std::string path = join_path(request.input_dir, item.name);
  if (!identity_of(path, /*require_regular=*/true)) return passed_over();
  // A name that is not valid UTF-8 cannot become the path text a conversion
  // takes: as where the system gives such a name with U+FFFD in its place,
  // the entry fails to open under that repaired name. It is not converted,
  // since the repaired name may be another file's, and two such names would
  // share one output.
  if (!text::is_valid_utf8(item.name)) {
    return ConversionResult::error(std::string(messages::kOpenFailed) + text::to_valid_utf8(item.name));
  }

  const std::string output_path = output_path_for(request.output_dir, item.name, request.format);
  OutputClaim claim(run, output_path);

  if (run.writes_into_input) {
    // Looked at again under the claim: a conversion of this run that writes
    // this name has finished by now, and the file may be its output.
    const auto identity = identity_of(path, /*require_regular=*/true);
    if (!identity) return passed_over();
    std::lock_guard guard(run.lock);
    if (run.written.contains(*identity)) return passed_over();
  }

  ConversionResult result = run.convert(entry_args(request, std::move(path)));

  if (run.writes_into_input && result.written_path) {
    if (const auto identity = identity_of(*result.written_path, /*require_regular=*/false)) {
      std::lock_guard guard(run.lock);
      run.written.insert(*identity);
    }
  }
  return result;
}

// The steps of a run. `failure` names the step under way, so that anything
// thrown inside it (memory that cannot be had) answers that step's text.
BatchConversionResult run_steps(WorkerPool& pool, const ImageConversion& convert,
                                const BatchProcessImagesArgs& request, std::stop_token& stop,
                                std::string_view& failure) {
  const std::string& input_dir = request.input_dir;
  const std::string& output_dir = request.output_dir;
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
  RunContext run(convert, request, input_identity && output_identity && *input_identity == *output_identity);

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

BatchConversionResult run_batch(WorkerPool& pool, const ImageConversion& convert, BatchProcessImagesArgs args,
                                std::stop_token stop) {
  std::string_view failure = messages::kInputNotDirectory;
  try {
    return run_steps(pool, convert, args, stop, failure);
  } catch (...) {
    BatchConversionResult answer;
    answer.error = std::string(failure);
    return answer;
  }
}

}  // namespace internal

BatchConversionResult batch_process_images(BatchProcessImagesArgs args, std::stop_token stop) {
  try {
    // Sized, when this is its first use, before the pool is made: under an
    // address-space limit no worker may have an arena of its own, and the
    // pool's stacks are counted as still to come (memory_allowance.hpp).
    MemoryAllowance& allowance = process_memory_allowance();
    WorkerPool& pool = shared_worker_pool();
    const internal::ImageConversion convert = [&allowance](ProcessImageArgs entry) {
      return process_image_within(std::move(entry), allowance);
    };
    return internal::run_batch(pool, convert, std::move(args), std::move(stop));
  } catch (...) {
    // The pool or the allowance could not be made on its first use: no entry
    // can be converted.
    BatchConversionResult answer;
    answer.error = std::string(messages::kEntryFailed);
    return answer;
  }
}

}  // namespace glimbra::commands
