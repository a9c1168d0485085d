// A small file system made by a test: a tmpfs with a size and an inode count
// of the test's choosing, for a full disk or one without a free inode. It is
// mounted in a forked child's own mount namespace, so nothing outside the
// child ever sees it and it goes with the child.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace glimbra::testing {

// Exit code of a child that could not mount its file system.
inline constexpr int kCouldNotMount = 96;
inline constexpr const char* kCannotMountWhy =
    "cannot mount a tmpfs in a private mount namespace here (needs root or a user namespace)";

// Runs `body()` in a child in which the empty folder `folder` is a fresh tmpfs
// mounted with `options` (e.g. "size=64k,nr_inodes=16,mode=0755"). `body` may
// use test assertions (EXPECT_*, and ASSERT_* in a function returning void):
// the child prints their failures and its exit code is 1 when there were any.
// Answers the child's wait status.
template <class Body>
int run_on_small_file_system(const std::string& folder, const std::string& options, Body body) {
  return run_in_child([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("glimbra-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      return kCouldNotMount;
    }
    body();
    std::fflush(stdout);
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
}

inline bool could_not_mount(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == kCouldNotMount; }
inline bool child_passed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// Makes empty files in `folder` until the file system has no inode left;
// their names start with "inode-".
inline void use_up_inodes(const std::string& folder) {
  for (int n = 0; n < 100000; ++n) {
    const int fd = ::open((folder + "/inode-" + std::to_string(n)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
      EXPECT_EQ(errno, ENOSPC);
      return;
    }
    ::close(fd);
  }
  ADD_FAILURE() << "the file system never ran out of inodes";
}

// Fills the file system with one file, `folder`/filler, until exactly `left`
// bytes (a multiple of the page size) stay free.
inline void use_up_space(const std::string& folder, off_t left) {
  const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  const std::vector<char> block(4096, 'f');
  off_t size = 0;
  for (ssize_t done; (done = ::write(fd, block.data(), block.size())) > 0;) size += done;
  EXPECT_EQ(::ftruncate(fd, size > left ? size - left : 0), 0);
  ::close(fd);
}

}  // namespace glimbra::testing
