// Replacing an existing output: what stays of the file that was there (its
// links, permission bits, owner, hard links), where it is overwritten in
// place, and that refusals, failures and a writer killed while encoding leave
// nothing behind.
#include "commands/write_output_image.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/output_file.hpp"
#include "support/child_process.hpp"
#include "support/fixtures.hpp"
#include "support/small_file_system.hpp"
#include "support/temp_dir.hpp"

namespace glimbra::commands {
namespace {

namespace fs = std::filesystem;
using glimbra::testing::Bytes;
using glimbra::testing::read_file;
using glimbra::testing::TempDir;
using glimbra::testing::write_file;

constexpr std::string_view kPngFailed = "Falha ao salvar imagem PNG.";
const Bytes kOld(3000, 0x0D);

// Writes the test picture as PNG; nothing on success, else the error text.
std::optional<std::string_view> put(const std::string& path) {
  static const imaging::DecodedImage picture = testing::make_photo(40, 30);
  return write_output_image(picture, "png", path, 75);
}

// What `put` writes, as a fresh file holds it.
const Bytes& new_bytes() {
  static const Bytes bytes = [] {
    TempDir dir;
    EXPECT_EQ(put(dir.file("fresh.png")), std::nullopt);
    return read_file(dir.file("fresh.png"));
  }();
  return bytes;
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct stat stat_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

// For a child's answer: 0 for success, 1 for the PNG text, 2 for another.
int code_of(const std::optional<std::string_view>& answer) {
  if (!answer) return 0;
  return *answer == kPngFailed ? 1 : 2;
}

TEST(ReplacingAnOutput, CopiesThePermissionBitsOnlyAndKeepsTheOwner) {
  ASSERT_GT(new_bytes().size(), 100u);
  TempDir dir;
  const std::string path = dir.file("foto.png");
  write_file(path, kOld);
  ASSERT_EQ(::chmod(path.c_str(), 07755), 0);
  ASSERT_EQ(stat_of(path).st_mode & 07000, 07000u);
  ASSERT_EQ(put(path), std::nullopt);
  EXPECT_EQ(read_file(path), new_bytes());
  EXPECT_EQ(stat_of(path).st_mode & 07777, 0755u);

  // Only root has files of other owners to replace.
  if (::geteuid() != 0) GTEST_SKIP() << "the rest needs root, to make a file of another owner";
  write_file(path, kOld);
  ASSERT_EQ(::chown(path.c_str(), testing::kNobody, testing::kNogroup), 0);
  ASSERT_EQ(::chmod(path.c_str(), 06640), 0);
  ASSERT_EQ(put(path), std::nullopt);
  const struct stat now = stat_of(path);
  EXPECT_EQ(now.st_uid, testing::kNobody);
  EXPECT_EQ(now.st_gid, testing::kNogroup);
  EXPECT_EQ(now.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(path), new_bytes());
}

TEST(ReplacingAnOutput, FollowsLinksAndReplacesTheFileTheyName) {
  TempDir dir;
  fs::create_directories(dir.file("real"));
  fs::create_directories(dir.file("hop"));
  struct Case {
    const char* why;
    std::vector<std::pair<std::string, std::string>> links;  // name, what it points to
    std::string target;                                       // the file they end at
    bool target_exists;
  };
  const Case cases[] = {
      {"absolute", {{"abs.png", dir.file("real/abs.png")}}, "real/abs.png", true},
      {"relative", {{"rel.png", "real/rel.png"}}, "real/rel.png", true},
      {"chain, each link relative to its own folder",
       {{"chain.png", "hop/one.png"}, {"hop/one.png", "../hop/two.png"}, {"hop/two.png", dir.file("real/x.png")}},
       "real/x.png",
       true},
      {"to nothing: its target is made", {{"dangling.png", "real/new.png"}}, "real/new.png", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    for (const auto& [name, to] : c.links) fs::create_symlink(to, dir.file(name));
    if (c.target_exists) {
      write_file(dir.file(c.target), kOld);
      ::chmod(dir.file(c.target).c_str(), 0640);
    }
    ASSERT_EQ(put(dir.file(c.links.front().first)), std::nullopt);
    for (const auto& [name, to] : c.links) {
      EXPECT_TRUE(fs::is_symlink(dir.file(name))) << name;
      EXPECT_EQ(fs::read_symlink(dir.file(name)), to) << name;
    }
    EXPECT_EQ(read_file(dir.file(c.target)), new_bytes());
    if (c.target_exists) {
      EXPECT_EQ(stat_of(dir.file(c.target)).st_mode & 0777, 0640u);
    }
  }

  // Where opening would fail, the link and what it points at stay as they are.
  fs::create_symlink("loop-b.png", dir.file("loop-a.png"));
  fs::create_symlink("loop-a.png", dir.file("loop-b.png"));
  fs::create_symlink("real", dir.file("folder.png"));
  fs::create_symlink("gone/x.png", dir.file("no-folder.png"));
  for (const char* name : {"loop-a.png", "folder.png", "no-folder.png"}) {
    EXPECT_EQ(put(dir.file(name)), kPngFailed) << name;
    EXPECT_TRUE(fs::is_symlink(dir.file(name))) << name;
  }
  for (const char* folder : {"", "real", "hop"}) {
    for (const auto& name : names_in(dir.file(folder))) {
      EXPECT_FALSE(imaging::is_temporary_output_name(name)) << name;
    }
  }
}

TEST(ReplacingAnOutput, OverwritesInPlaceWhereTheFileCannotBeReplaced) {
  TempDir dir;
  // Hard links: every name goes on seeing the one file.
  write_file(dir.file("linked.png"), kOld);
  fs::create_hard_link(dir.file("linked.png"), dir.file("same-file.png"));
  ASSERT_EQ(put(dir.file("linked.png")), std::nullopt);
  EXPECT_EQ(read_file(dir.file("same-file.png")), new_bytes());
  EXPECT_EQ(stat_of(dir.file("same-file.png")).st_ino, stat_of(dir.file("linked.png")).st_ino);

  // A writable file in a folder where no new file may be made.
  const std::string folder = dir.file("read-only");
  const std::string path = folder + "/foto.png";
  fs::create_directory(folder);
  write_file(path, kOld);
  if (::geteuid() == 0) {
    // Root passes every permission check; the writer runs as nobody.
    ::chmod(dir.path().c_str(), 0755);
    ASSERT_EQ(::chown(folder.c_str(), testing::kNobody, testing::kNogroup), 0);
    ASSERT_EQ(::chown(path.c_str(), testing::kNobody, testing::kNogroup), 0);
  }
  ::chmod(path.c_str(), 0644);
  ::chmod(folder.c_str(), 0555);
  const ino_t inode = stat_of(path).st_ino;
  const auto answer = testing::run_unprivileged([&] { return code_of(put(path)); });
  ::chmod(folder.c_str(), 0755);
  if (!answer) GTEST_SKIP() << "could not run as an unprivileged user";
  EXPECT_EQ(*answer, 0);
  EXPECT_EQ(read_file(path), new_bytes());
  EXPECT_EQ(stat_of(path).st_ino, inode);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"foto.png"});
}

TEST(ReplacingAnOutput, AnotherUsersFileKeepsItsOwner) {
  // A file the writer may write but not own, in a folder open to all: a new
  // file would be the writer's, so the old one is overwritten in place.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string folder = dir.file("shared");
  const std::string path = folder + "/theirs.png";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0777);
  write_file(path, kOld);
  ::chmod(path.c_str(), 0666);
  const ino_t inode = stat_of(path).st_ino;
  const auto answer = testing::run_unprivileged([&] { return code_of(put(path)); });
  if (!answer) GTEST_SKIP() << "could not run as an unprivileged user";
  EXPECT_EQ(*answer, 0);
  const struct stat now = stat_of(path);
  EXPECT_EQ(now.st_uid, 0u);
  EXPECT_EQ(now.st_ino, inode);
  EXPECT_EQ(now.st_mode & 07777, 0666u);
  EXPECT_EQ(read_file(path), new_bytes());
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"theirs.png"});
}

TEST(ReplacingAnOutput, RefusalsAndFailedWritesLeaveTheFileAsItWasAndNoTemporary) {
  ASSERT_GT(new_bytes().size(), 100u);
  TempDir dir;
  fs::create_directory(dir.file("a-folder.png"));
  EXPECT_EQ(put(dir.file("a-folder.png")), kPngFailed);
  EXPECT_EQ(put(dir.file("missing/foto.png")), kPngFailed);

  // A write that fails part way, to a replacing file and to a new one: files
  // may grow to 100 bytes here, and the failing write answers instead of
  // ending the process.
  const std::string existing = dir.file("foto.png");
  write_file(existing, Bytes(8, 1));
  const int status = testing::run_in_child([&] {
    const rlimit limit{100, 100};
    ::signal(SIGXFSZ, SIG_IGN);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    return code_of(put(existing)) * 4 + code_of(put(dir.file("new.png")));
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1 * 4 + 1);
  EXPECT_EQ(read_file(existing), Bytes(8, 1));

  // An existing file that may not be written, in a folder where a temporary
  // could be made.
  const std::string locked = dir.file("locked.png");
  write_file(locked, kOld);
  ::chmod(locked.c_str(), 0444);
  if (::geteuid() == 0) ::chmod(dir.path().c_str(), 0777);
  const auto refused = testing::run_unprivileged([&] { return code_of(put(locked)); });
  if (refused) {
    EXPECT_EQ(*refused, 1);
  }
  EXPECT_EQ(read_file(locked), kOld);

  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a-folder.png", "foto.png", "locked.png"}));
}

TEST(ReplacingAnOutput, AFileSystemWithoutAFreeInodeAnswersTheFormatsTextAndKeepsTheFile) {
  // The folder may be written, so a plain open would have opened the existing
  // file; only the replacement cannot be made.
  TempDir dir;
  const std::string root = dir.file("fs");
  fs::create_directory(root);
  const int status = testing::run_on_small_file_system(root, "size=64k,nr_inodes=64,mode=0755", [&] {
    const Bytes old(20000, 0x0D);
    write_file(root + "/a.webp", old);
    testing::use_up_space(root, 8192);
    testing::use_up_inodes(root);
    const imaging::DecodedImage picture = testing::make_photo(40, 30);
    EXPECT_EQ(write_output_image(picture, "webp", root + "/a.webp", 75), "Falha ao salvar imagem WebP.");
    EXPECT_EQ(write_output_image(picture, "webp", root + "/b.webp", 75), "Falha ao criar arquivo de saída.");
    EXPECT_EQ(read_file(root + "/a.webp"), old);
    EXPECT_FALSE(fs::exists(root + "/b.webp"));
  });
  if (testing::could_not_mount(status)) GTEST_SKIP() << testing::kCannotMountWhy;
  EXPECT_TRUE(testing::child_passed(status));
}

TEST(ReplacingAnOutput, AWriterKilledWhileEncodingLeavesNoTrace) {
  // The picture takes far longer to encode than the writer is given: a timer
  // on the child's own processor time ends it part way through, however busy
  // the machine.
  const imaging::DecodedImage picture = testing::make_photo(4000, 3000);
  for (const char* format : {"png", "jpg"}) {
    SCOPED_TRACE(format);
    TempDir dir;
    const std::string path = dir.file(std::string("foto.") + format);
    write_file(path, kOld);
    const int status = testing::run_in_child([&] {
      const itimerval after{{0, 0}, {0, 5000}};
      ::setitimer(ITIMER_PROF, &after, nullptr);
      return write_output_image(picture, format, path, 75) ? 1 : 0;
    });
    if (!WIFSIGNALED(status)) GTEST_SKIP() << "the encoding ended before the timer";
    EXPECT_EQ(WTERMSIG(status), SIGPROF);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{std::string("foto.") + format});
    EXPECT_EQ(read_file(path), kOld);
  }
}

}  // namespace
}  // namespace glimbra::commands
