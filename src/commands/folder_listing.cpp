/*
 * Yields a folder's entries one at a time, either from a directory stream or from a supplied step
 * function. It skips the dot entries and turns read failures into items marked failed. Callers
 * call take repeatedly until it returns no item; reaching the end of the listing, or a bounded run
 * of failures, closes the stream.
 */
#include "commands/folder_listing.hpp"

#include <cerrno>
#include <utility>

namespace glimbra::commands {

std::optional<FolderListing> FolderListing::open(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  return FolderListing(dir);
}

FolderListing::FolderListing(std::function<RawListingStep()> read) : read_(std::move(read)) {}

FolderListing::FolderListing(DIR* dir) : dir_(dir) {}

// The moved-from listing loses its stream and is marked ended, so its take returns nothing and its
// destructor closes nothing.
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
      // readdir returns null both at the end and on an error; clearing errno first is what tells
      // the two apart.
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
        // Each failure still yields an item marked failed, so the caller sees it even on the step
        // that ends the listing.
        return ListingItem{true, {}};
      case RawListingStep::Kind::Entry:
        consecutive_failures_ = 0;
        if (step.name == "." || step.name == "..") continue;
        return ListingItem{false, std::move(step.name)};
    }
  }
  return std::nullopt;
}

}  // namespace glimbra::commands
