/*
 * Limits directory listing to a set of allowed folders. allow_directory stores each folder in
 * resolved form, and is_allowed resolves the asked path the same way. It accepts the path only
 * when it equals an allowed folder or its parent does. read_dir checks that first, then lists the
 * directory as a JSON array of records with path and name, plus an empty children array for
 * directories. Failures come back as ReadDirError text carrying the system message and errno
 * value.
 */
#include "shell/fs_scope.hpp"

#include <cerrno>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "shell/shell_texts.hpp"
#include "text/placeholders.hpp"

namespace glimbra::shell {

namespace fs = std::filesystem;

namespace {

// Symlinks resolved where the path exists, the rest normalised lexically.
// A path holding a NUL has none: the system would read it only up to the
// NUL, as another path, so it is neither granted nor allowed.
std::optional<fs::path> resolved(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  // Drops a trailing separator so that "/a/b/" compares as "/a/b", while the root "/" stays whole.
  if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
  return out;
}

std::string os_error(int code) {
  return std::system_category().message(code) + text::fill_placeholders(texts::kOsError, {std::to_string(code)});
}

}  // namespace

void FsScope::allow_directory(const fs::path& folder) {
  // A folder that cannot be resolved is dropped, so it grants nothing.
  if (auto canonical = resolved(folder)) folders_.push_back(std::move(*canonical));
}

bool FsScope::is_allowed(const fs::path& path) const {
  const auto canonical = resolved(path);
  if (!canonical) return false;
  for (const fs::path& folder : folders_) {
    // Only one level down: with folder "/a" allowed, "/a" and "/a/b" pass but "/a/b/c" does not.
    if (*canonical == folder || canonical->parent_path() == folder) return true;
  }
  return false;
}

std::variant<protocol::Json, ReadDirError> read_dir(const FsScope& scope, const std::string& path) {
  if (!scope.is_allowed(path)) return ReadDirError{std::string(texts::kScopeRefused) + path};
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    return ReadDirError{os_error(errno) + std::string(texts::kOsErrorPath) + path};
  }
  protocol::Json entries = protocol::Json::array();
  const int dir_fd = dirfd(dir);
  for (;;) {
    // readdir returns null both at the end and on failure; only a reset errno tells them apart.
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      const int code = errno;
      closedir(dir);
      if (code != 0) return ReadDirError{os_error(code)};
      return entries;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = false;
    if (entry->d_type != DT_UNKNOWN) {
      is_dir = entry->d_type == DT_DIR;
    } else {
      struct stat info {};
      // An entry that cannot be stat-ed is left out of the listing; a symlink is not followed, so
      // one to a directory counts as a file.
      if (fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      is_dir = S_ISDIR(info.st_mode);
    }
    protocol::Json record;
    record["path"] = (fs::path(path) / name).string();
    record["name"] = name;
    if (is_dir) record["children"] = protocol::Json::array();
    entries.push_back(std::move(record));
  }
}

}  // namespace glimbra::shell
