// The entries directly inside one folder, read one at a time and never
// gathered up front, so that a folder run starts converting before the
// listing is complete.
#pragma once

#include <dirent.h>

#include <functional>
#include <optional>
#include <string>

namespace glimbra::commands {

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

// "." and ".." are passed over. A read that fails yields a failure item and
// the listing goes on; after kMaxConsecutiveFailures failed reads in a row (a
// folder that fails at one place for good) it reports its end. Not safe for
// concurrent use: callers take items under their own lock.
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

}  // namespace glimbra::commands
