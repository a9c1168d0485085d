// The lazily read folder listing: every entry once, no dot entries, and a
// place that fails for good ends the listing instead of looping.
#include "commands/folder_listing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace glimbra::commands {
namespace {

using glimbra::testing::TempDir;
using glimbra::testing::write_file;
using Kind = RawListingStep::Kind;

// Calls take() until it answers nothing, and stops once more than `limit` items have come (1001
// with the default), so a listing that never ends fails the test on its size instead of hanging
// it.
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
  // A multiset, so an entry listed twice would show; ".hidden" is kept while "." and ".." are not,
  // so only the two dot entries are dropped.
  EXPECT_EQ(names, (std::multiset<std::string>{".hidden", "a.png", "sub"}));
  EXPECT_FALSE(listing->take()) << "a listing stays at its end";
  // open answers nothing both for a path that does not exist and for a regular file.
  EXPECT_FALSE(FolderListing::open(dir.file("missing")));
  EXPECT_FALSE(FolderListing::open(dir.file("a.png")));
}

TEST(FolderListing, FailuresAreItemsAndARepeatingFailureEndsTheListing) {
  // Entries, a few failures, more entries, then a place that fails for good.
  std::vector<RawListingStep> script = {{Kind::Entry, "."}, {Kind::Entry, "a"},  {Kind::Failure, ""},
                                        {Kind::Failure, ""}, {Kind::Entry, ".."}, {Kind::Entry, "b"}};
  std::size_t reads = 0;
  // `reads` counts each call of the reader; once the script is used up, every further read fails.
  FolderListing listing([&]() -> RawListingStep {
    ++reads;
    if (reads <= script.size()) return script[reads - 1];
    return {Kind::Failure, ""};
  });
  const auto items = take_all(listing);
  // The items are "a", the two failures, "b", then kMaxConsecutiveFailures failures before the
  // end; "." and ".." give no item, and the two earlier failures did not end the listing.
  ASSERT_EQ(items.size(), 4u + FolderListing::kMaxConsecutiveFailures);
  EXPECT_EQ(items[0].name, "a");
  EXPECT_TRUE(items[1].failed);
  EXPECT_TRUE(items[2].failed);
  EXPECT_EQ(items[3].name, "b");
  for (std::size_t i = 4; i < items.size(); ++i) EXPECT_TRUE(items[i].failed);
  // After the end, take() must answer nothing without calling the reader again.
  const std::size_t reads_at_end = reads;
  EXPECT_FALSE(listing.take());
  EXPECT_EQ(reads, reads_at_end) << "read again after the end";
}

}  // namespace
}  // namespace glimbra::commands
