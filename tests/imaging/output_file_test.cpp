// The output file: the in-memory sink the encoders write into, the shape of
// the temporary names that folder runs pass over, and how a file is put at
// its path where the disk is full, a folder is shared, links are planted or
// the writer is killed. What a replacement keeps of the old file in the
// common cases is tested through write_output_image (tests/commands).
#include "imaging/output_file.hpp"

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/small_file_system.hpp"
#include "support/temp_dir.hpp"

namespace glimbra::imaging {
namespace {

namespace fs = std::filesystem;
using glimbra::testing::read_file;
using glimbra::testing::TempDir;
using glimbra::testing::write_file;
using internal::Temporaries;
using Bytes = std::vector<std::uint8_t>;

const Bytes kNew(500, 0x2A);
constexpr Temporaries kBothRoads[] = {Temporaries::UnnamedWherePossible, Temporaries::Named};

OutputWrite put(const std::string& path, const Bytes& bytes = kNew,
                Temporaries kind = Temporaries::UnnamedWherePossible) {
  return internal::write_output_file(path, bytes.data(), bytes.size(), kind);
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct stat lstat_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// For a child's answer.
int code_of(OutputWrite result) { return static_cast<int>(result); }

const char* road_name(Temporaries kind) {
  return kind == Temporaries::Named ? "named temporary" : "temporary without a name";
}

TEST(OutputFile, AWriterKilledWhileWritingLeavesNoFileBehind) {
  // Killed by the file size limit at its first write, into a new file and
  // over an existing one: the file it was making had no name yet.
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "replacing" : "new");
    TempDir dir;
    const std::string path = dir.file("foto.png");
    if (existing) write_file(path, Bytes(300, 0x0D));
    const int status = testing::run_in_child([&] {
      const rlimit limit{0, 0};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      put(path);
      return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(names_in(dir.path()), existing ? std::vector<std::string>{"foto.png"} : std::vector<std::string>{});
    if (existing) {
      EXPECT_EQ(read_file(path), Bytes(300, 0x0D));
    }
  }
}

TEST(OutputFile, WorksWithoutProc) {
  // Without /proc a file without a name is linked by its descriptor alone,
  // which kernels before 6.10 refuse to a writer without privilege: it is then
  // made again under a temporary name. Either way the file is complete.
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string root = dir.file("fs");
  fs::create_directory(root);
  const int status = testing::run_on_small_file_system(root, "size=1m,mode=0777", [&] {
    ASSERT_EQ(::umount2("/proc", MNT_DETACH), 0) << std::strerror(errno);
    const std::string path = root + "/foto.webp";
    const auto answer = testing::run_unprivileged([&] {
      return code_of(put(path, Bytes(300, 0x0D))) * 4 + code_of(put(path));
    });
    if (!answer) return;
    EXPECT_EQ(*answer, 0);
    EXPECT_EQ(read_file(path), kNew);
    EXPECT_EQ(names_in(root), std::vector<std::string>{"foto.webp"});
  });
  if (testing::could_not_mount(status)) GTEST_SKIP() << testing::kCannotMountWhy;
  EXPECT_TRUE(testing::child_passed(status));
}

TEST(OutputFile, TemporaryNames) {
  // Where the file system makes no file without a name, a killed writer
  // leaves its temporary, of the shape that folder runs pass over.
  TempDir dir;
  const int status = testing::run_in_child([&] {
    const rlimit limit{0, 0};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    put(dir.file("foto.png"), kNew, Temporaries::Named);
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  const auto left = names_in(dir.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left.front().starts_with(".glimbra-foto.png.")) << left.front();
  EXPECT_TRUE(is_temporary_output_name(left.front())) << left.front();

  struct Case {
    const char* name;
    bool temporary;
  };
  const Case cases[] = {
      {".glimbra-foto.png.4242-1f03a9c0e5-0.tmp", true},
      {".glimbra-a.b.c.webp.1-0-15.tmp", true},
      {".glimbra-.1-a-0.tmp", true},
      {".glimbra-notas.tmp", false},
      {".glimbra-foto.png.4242-1F03-0.tmp", false},
      {".glimbra-foto.png.4242-1f03.tmp", false},
      {".glimbra-foto.png.x-1f03-0.tmp", false},
      {"glimbra-foto.png.4242-1f03-0.tmp", false},
      {".glimbra-foto.png.4242-1f03-0.tmp.png", false},
      {"foto.png", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_temporary_output_name(c.name), c.temporary) << c.name;
}

TEST(OutputFile, AFullFileSystemLeavesTheExistingFileAsItWas) {
  // A 20,000-byte file on a 64 KiB file system with 8 KiB free. Without a
  // free inode no new file can be made although the folder allows one; a
  // hard-linked file is written in place, and only once its growth is
  // reserved.
  struct Case {
    const char* why;
    bool hard_linked;
    bool no_free_inode;
    std::size_t new_size;
    OutputWrite expected;
  };
  const Case cases[] = {
      {"no free inode", false, true, 28672, OutputWrite::WriteFailed},
      {"hard-linked, no room for its growth", true, false, 40000, OutputWrite::WriteFailed},
      {"hard-linked, room for its growth", true, false, 24000, OutputWrite::Written},
      {"hard-linked, shorter: cut to its length", true, false, 10000, OutputWrite::Written},
  };
  const Bytes old(20000, 0x0D);
  for (const Case& c : cases) {
    for (const Temporaries kind : kBothRoads) {
      SCOPED_TRACE(std::string(c.why) + ", " + road_name(kind));
      TempDir dir;
      const std::string root = dir.file("fs");
      fs::create_directory(root);
      const int status = testing::run_on_small_file_system(root, "size=64k,nr_inodes=64,mode=0755", [&] {
        const std::string path = root + "/a.webp";
        write_file(path, old);
        if (c.hard_linked) fs::create_hard_link(path, root + "/same.webp");
        testing::use_up_space(root, 8192);
        if (c.no_free_inode) testing::use_up_inodes(root);
        const ino_t inode = lstat_of(path).st_ino;
        const auto names = names_in(root);

        const Bytes bytes(c.new_size, 0x2A);
        EXPECT_EQ(put(path, bytes, kind), c.expected);
        const Bytes& now = c.expected == OutputWrite::Written ? bytes : old;
        EXPECT_EQ(read_file(path), now);
        if (c.hard_linked) {
          EXPECT_EQ(read_file(root + "/same.webp"), now);
        }
        EXPECT_EQ(lstat_of(path).st_ino, inode);
        EXPECT_EQ(names_in(root), names);
      });
      if (testing::could_not_mount(status)) GTEST_SKIP() << testing::kCannotMountWhy;
      EXPECT_TRUE(testing::child_passed(status));
    }
  }
}

TEST(OutputFile, WritesInPlaceWhereNoFileMayBeMadeOnlyOnceItsRoomIsReserved) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string root = dir.file("fs");
  fs::create_directory(root);
  const int status = testing::run_on_small_file_system(root, "size=64k,nr_inodes=64,mode=0755", [&] {
    const std::string folder = root + "/read-only";
    const std::string path = folder + "/foto.webp";
    const Bytes old(20000, 0x0D);
    fs::create_directory(folder);
    write_file(path, old);
    testing::use_up_space(root, 8192);
    if (::geteuid() == 0) {
      // Root passes every permission check; the writer runs as nobody.
      ASSERT_EQ(::chown(folder.c_str(), testing::kNobody, testing::kNogroup), 0);
      ASSERT_EQ(::chown(path.c_str(), testing::kNobody, testing::kNogroup), 0);
    }
    ::chmod(path.c_str(), 0644);
    ::chmod(folder.c_str(), 0555);
    const ino_t inode = lstat_of(path).st_ino;

    const Bytes too_long(40000, 0x2A);
    const auto refused = testing::run_unprivileged([&] { return code_of(put(path, too_long)); });
    if (!refused) return;  // could not drop privilege: nothing to check
    EXPECT_EQ(*refused, code_of(OutputWrite::WriteFailed));
    EXPECT_EQ(read_file(path), old);

    const Bytes fits(24000, 0x2B);
    EXPECT_EQ(testing::run_unprivileged([&] { return code_of(put(path, fits)); }), code_of(OutputWrite::Written));
    EXPECT_EQ(read_file(path), fits);
    EXPECT_EQ(lstat_of(path).st_ino, inode);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"foto.webp"});
  });
  if (testing::could_not_mount(status)) GTEST_SKIP() << testing::kCannotMountWhy;
  EXPECT_TRUE(testing::child_passed(status));
}

// A POSIX access list as the kernel stores it in system.posix_acl_*.
struct AclEntry {
  std::uint16_t tag;  // ACL_USER_OBJ 0x01, ACL_USER 0x02, ACL_GROUP_OBJ 0x04, ACL_MASK 0x10, ACL_OTHER 0x20
  std::uint16_t permissions;
  std::uint32_t id = 0xFFFFFFFF;
};

std::string acl_bytes(std::initializer_list<AclEntry> entries) {
  std::string bytes;
  const auto put_le = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  };
  put_le(2, 4);  // version
  for (const AclEntry& entry : entries) {
    put_le(entry.tag, 2);
    put_le(entry.permissions, 2);
    put_le(entry.id, 4);
  }
  return bytes;
}

// The attribute's value, or nothing where the file has none.
std::optional<std::string> attribute(const std::string& path, const char* name) {
  std::string value(4096, '\0');
  const ssize_t size = ::getxattr(path.c_str(), name, value.data(), value.size());
  if (size < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(size));
  return value;
}

bool set_attribute(const std::string& path, const char* name, const std::string& value) {
  return ::setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

TEST(OutputFile, CarriesEveryExtendedAttributeAndNeverWidensWhoMayReadIt) {
  constexpr const char* kAccess = "system.posix_acl_access";
  for (const Temporaries kind : kBothRoads) {
    SCOPED_TRACE(road_name(kind));
    TempDir dir;
    // User 1234 may write, the group may only read; the mode's group bits
    // show the list's mask.
    const std::string path = dir.file("foto.webp");
    write_file(path, Bytes(300, 0x0D));
    if (!set_attribute(path, kAccess, acl_bytes({{0x01, 6}, {0x02, 6, 1234}, {0x04, 4}, {0x10, 6}, {0x20, 4}})) ||
        !set_attribute(path, "user.glimbra.note", "kept")) {
      GTEST_SKIP() << "the test folder's file system keeps no access lists or user attributes: "
                   << std::strerror(errno);
    }
    const auto list = attribute(path, kAccess);
    const ino_t inode = lstat_of(path).st_ino;
    ASSERT_EQ(lstat_of(path).st_mode & 07777, 0664u);
    ASSERT_EQ(put(path, kNew, kind), OutputWrite::Written);
    EXPECT_EQ(read_file(path), kNew);
    EXPECT_NE(lstat_of(path).st_ino, inode) << "overwritten in place, not replaced";
    EXPECT_EQ(attribute(path, kAccess), list);
    EXPECT_EQ(attribute(path, "user.glimbra.note"), "kept");
    EXPECT_EQ(lstat_of(path).st_mode & 07777, 0664u);

    // A folder whose default list lets user 1234 read and write what is made
    // in it, and a file that has no list of its own: the replacement gets
    // none from the folder either.
    const std::string folder = dir.file("shared");
    const std::string plain = folder + "/plain.webp";
    fs::create_directory(folder);
    ASSERT_TRUE(set_attribute(folder, "system.posix_acl_default",
                              acl_bytes({{0x01, 7}, {0x02, 6, 1234}, {0x04, 5}, {0x10, 7}, {0x20, 0}})));
    write_file(plain, Bytes(300, 0x0D));
    ASSERT_EQ(::removexattr(plain.c_str(), kAccess), 0);
    ::chmod(plain.c_str(), 0640);
    ASSERT_EQ(put(plain, kNew, kind), OutputWrite::Written);
    EXPECT_EQ(attribute(plain, kAccess), std::nullopt);
    EXPECT_EQ(lstat_of(plain).st_mode & 07777, 0640u);
  }
}

TEST(OutputFile, AnAttributeThatCannotBeCarriedKeepsTheFileAndWritesInPlace) {
  // A capability on a file of the writer's own: only a privileged writer may
  // set one on the replacement.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file a capability";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string folder = dir.file("own");
  const std::string path = folder + "/foto.webp";
  fs::create_directory(folder);
  write_file(path, Bytes(300, 0x0D));
  ASSERT_EQ(::chown(folder.c_str(), testing::kNobody, testing::kNogroup), 0);
  ASSERT_EQ(::chown(path.c_str(), testing::kNobody, testing::kNogroup), 0);
  // struct vfs_cap_data, revision 2: CAP_NET_BIND_SERVICE permitted.
  std::string capability(20, '\0');
  capability[3] = 0x02;
  capability[5] = 0x04;
  if (!set_attribute(path, "security.capability", capability)) {
    GTEST_SKIP() << "the test folder's file system keeps no capabilities: " << std::strerror(errno);
  }
  const ino_t inode = lstat_of(path).st_ino;
  const auto answer = testing::run_unprivileged([&] { return code_of(put(path)); });
  if (!answer) GTEST_SKIP() << "could not run as an unprivileged user";
  EXPECT_EQ(*answer, code_of(OutputWrite::Written));
  EXPECT_EQ(read_file(path), kNew);
  EXPECT_EQ(lstat_of(path).st_ino, inode);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"foto.webp"});
}

TEST(OutputFile, FollowsALinkInASharedFolderOnlyWhereTheKernelsRuleWould) {
  // Another user plants a link in a folder that everyone may write; the
  // writer's private file must not become the output. The writer here is
  // root, the other user nobody.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make links of another user";
  enum class Via { Link, Chain, FolderOnTheWay };
  struct Case {
    const char* why;
    mode_t folder_mode;
    uid_t folder_owner;
    uid_t link_owner;
    Via via;
    bool followed;
  };
  const uid_t nobody = testing::kNobody;
  const Case cases[] = {
      {"sticky and open to all, another user's", 01777, 0, nobody, Via::Link, false},
      {"sticky and open to all, the writer's own", 01777, 0, 0, Via::Link, true},
      {"sticky and open to all, the folder owner's", 01777, nobody, nobody, Via::Link, true},
      {"not sticky", 0777, 0, nobody, Via::Link, true},
      {"sticky, not open to all", 01775, 0, nobody, Via::Link, true},
      {"the second link of a chain", 01777, 0, nobody, Via::Chain, false},
      {"a folder on the way, another user's", 01777, 0, nobody, Via::FolderOnTheWay, false},
      {"a folder on the way, the writer's own", 01777, 0, 0, Via::FolderOnTheWay, true},
  };
  const Bytes notes(40, 'n');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    const std::string shared = dir.file("shared");
    const std::string target = dir.file("private/notes.txt");
    fs::create_directory(dir.file("private"));
    fs::create_directory(shared);
    write_file(target, notes);
    ASSERT_EQ(::chown(shared.c_str(), c.folder_owner, c.folder_owner), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.folder_mode), 0);
    std::string output = shared + "/photo.webp";
    std::string planted = output;
    switch (c.via) {
      case Via::Link: fs::create_symlink(target, output); break;
      case Via::Chain:
        fs::create_symlink("hop.webp", output);
        planted = shared + "/hop.webp";
        fs::create_symlink(target, planted);
        break;
      case Via::FolderOnTheWay:
        planted = shared + "/docs";
        fs::create_symlink(dir.file("private"), planted);
        output = planted + "/notes.txt";
        break;
    }
    ASSERT_EQ(::lchown(planted.c_str(), c.link_owner, c.link_owner), 0);
    const auto links = names_in(shared);

    EXPECT_EQ(put(output), c.followed ? OutputWrite::Written : OutputWrite::NotOpened);
    EXPECT_EQ(read_file(target), c.followed ? kNew : notes);
    EXPECT_EQ(names_in(shared), links);
    EXPECT_EQ(names_in(dir.file("private")), std::vector<std::string>{"notes.txt"});
    EXPECT_TRUE(fs::is_symlink(planted));
  }
}

TEST(OutputFile, PathsUpToTheSystemsLimitWork) {
  // A short name in a deep folder, 4,080 bytes in all: the temporary's name
  // is longer than the file's.
  TempDir dir;
  std::string folder = dir.path().string();
  while (folder.size() + 201 < 4069) {
    folder += "/" + std::string(200, 'd');
    fs::create_directory(folder);
  }
  folder += "/" + std::string(4069 - folder.size() - 1, 'e');
  fs::create_directory(folder);
  ASSERT_EQ(folder.size(), 4069u);
  for (const Temporaries kind : kBothRoads) {
    SCOPED_TRACE(road_name(kind));
    const std::string path = folder + (kind == Temporaries::Named ? "/foto-1.png" : "/foto-2.png");
    ASSERT_EQ(put(path, Bytes(300, 0x0D), kind), OutputWrite::Written);
    EXPECT_EQ(read_file(path), Bytes(300, 0x0D));
    const ino_t inode = lstat_of(path).st_ino;
    ASSERT_EQ(put(path, kNew, kind), OutputWrite::Written);
    EXPECT_EQ(read_file(path), kNew);
    EXPECT_NE(lstat_of(path).st_ino, inode) << "overwritten in place, not replaced";
  }
  // Up to the limit, and past it refused as by a plain open.
  const std::string longest = folder + "/foto-" + std::string(16, 'f') + ".png";
  ASSERT_EQ(longest.size(), 4095u);
  EXPECT_EQ(put(longest), OutputWrite::Written);
  EXPECT_EQ(put(longest + "x"), OutputWrite::NotOpened);
  EXPECT_EQ(names_in(folder).size(), 3u);
}

TEST(EncodedBytes, CollectsEveryPieceInOrder) {
  EncodedBytes bytes;
  Bytes expected;
  for (std::size_t size : {0u, 8u, 13u, 65536u, 1u, 20u << 20, 4u, 70000u}) {
    Bytes piece(size);
    for (std::size_t i = 0; i < size; ++i) piece[i] = static_cast<std::uint8_t>(expected.size() + i);
    ASSERT_TRUE(bytes.write(piece.data(), piece.size()));
    expected.insert(expected.end(), piece.begin(), piece.end());
  }
  ASSERT_EQ(bytes.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.data()));
}

}  // namespace
}  // namespace glimbra::imaging
