// The parts of a folder run, open to tests: the lazily read listing, one
// entry's conversion, and the run itself on a given pool with a given
// single-image conversion.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "commands/conversion_result.hpp"
#include "commands/worker_pool.hpp"

namespace glimbra::commands::internal {

// One step of a listing: an entry's name, or a failure to read the next entry.
struct ListingItem {
  bool failed = false;
  std::string name;
};

// What the system gives for one read of a folder.
struct RawListingStep {
  enum class Kind { Entry, Failure, End } kind = Kind::End;
  std::string name;
};

// The entries directly inside one folder, read one at a time and never
// gathered up front. "." and ".." are passed over. A read that fails yields a
// failure item and the listing goes on; after kMaxConsecutiveFailures failed
// reads in a row (a folder that fails at one place for good) it reports its
// end. Not safe for concurrent use: callers take items under their own lock.
class FolderListing {
 public:
  static constexpr unsigned kMaxConsecutiveFailures = 16;

  // Nothing when the folder cannot be opened.
  static std::optional<FolderListing> open(const std::string& folder);
  // A listing over any reader, for tests.
  explicit FolderListing(std::function<RawListingStep()> read);

  FolderListing(FolderListing&& other) noexcept;
  FolderListing& operator=(FolderListing&&) = delete;
  ~FolderListing();

  // The next item, or nothing at the end.
  std::optional<ListingItem> take();

 private:
  explicit FolderListing(DIR* dir);
  void close();

  DIR* dir_ = nullptr;
  std::function<RawListingStep()> read_;
  unsigned consecutive_failures_ = 0;
  bool ended_ = false;
};

using ImageConversion = std::function<ConversionResult(
    std::optional<std::uint32_t> width, std::optional<std::uint32_t> height, std::string format,
    std::string input_path, std::string output_path, float quality, std::string resize_mode)>;

// The command with its pool and its single-image conversion chosen by the
// caller; batch_process_images runs it on the shared pool with process_image.
BatchConversionResult run_batch(WorkerPool& pool, const ImageConversion& convert,
                                std::optional<std::uint32_t> width, std::optional<std::uint32_t> height,
                                std::string format, std::string input_dir, std::string output_dir,
                                float quality, std::string resize_mode, std::stop_token stop = {});

}  // namespace glimbra::commands::internal
