#include "imaging/output_file.hpp"

#include <fcntl.h>
#include <linux/limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace glimbra::imaging {

namespace {

// Keeps the temporary name within the file system's 255-byte limit.
constexpr std::size_t kMaxBaseInTemporaryName = 120;
// As many links as the system itself follows before it calls it a loop.
constexpr int kMaxLinkHops = 40;
// Growth of the encoded bytes: geometric while small, then in steps, so that
// a large file reserves little more than it holds. Large blocks are mapped
// memory, which realloc grows without copying.
constexpr std::size_t kFirstCapacity = 64 * 1024;
constexpr std::size_t kLargestStep = 16 * 1024 * 1024;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // False when the close reports an error (a write-back that failed).
  bool close() {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_ = -1;
};

std::string temporary_name_for(const std::string& name, unsigned attempt) {
  const std::string base = name.substr(0, kMaxBaseInTemporaryName);
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t tick =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  char unique[64];
  std::snprintf(unique, sizeof unique, "%d-%llx-%u", static_cast<int>(::getpid()),
                static_cast<unsigned long long>(tick ^ (counter.fetch_add(1) << 40)), attempt);
  return std::string(kTemporaryOutputName.prefix) + base + "." + unique + std::string(kTemporaryOutputName.suffix);
}

// Drops a run of characters that `accepts` from the end of `text`; false when
// there was none.
template <class Accepts>
bool drop_run_from_end(std::string_view& text, Accepts accepts) {
  std::size_t n = text.size();
  while (n > 0 && accepts(text[n - 1])) --n;
  if (n == text.size()) return false;
  text = text.substr(0, n);
  return true;
}

bool drop_from_end(std::string_view& text, char c) {
  if (!text.ends_with(c)) return false;
  text.remove_suffix(1);
  return true;
}

// The file that opening `path` for writing would write: `name` in `folder`,
// held open so that every later step works on that folder whatever happens
// to the path meanwhile. `existing` is empty where no file stands (a new
// file, or the end of a link to nothing).
struct Destination {
  Fd folder;
  std::string name;
  std::optional<struct stat> existing;
};

std::optional<std::string> read_link(int folder, const std::string& name, std::size_t size_hint) {
  std::string target(size_hint + 1, '\0');
  for (int tries = 0; tries < 8; ++tries) {
    const ssize_t n = ::readlinkat(folder, name.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);  // the link changed, or its size was not told
  }
  return std::nullopt;
}

// Puts the names of `text` in front of `pending`. A text that ends in a slash
// names a folder: it ends in "." then, which no file can be.
void push_names(std::string_view text, std::deque<std::string>& pending) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    if (slash > start) names.emplace_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  if (text.ends_with('/')) names.emplace_back(".");
  pending.insert(pending.begin(), names.begin(), names.end());
}

Fd open_folder(int at, const char* name) {
  return Fd(::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The kernel's rule for links in shared folders (fs.protected_symlinks = 1):
// in a sticky folder that everyone may write, a link is followed only when
// it is the writer's own or the folder owner's, so that nobody can plant one
// there that sends another user's output onto that user's own files. Applied
// here whatever the machine's setting, since the links are followed here.
bool may_follow(const struct stat& folder, const struct stat& link) {
  if (link.st_uid == ::geteuid()) return true;
  if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return folder.st_uid == link.st_uid;
}

// Walks the path one name at a time, as the kernel would, but with the rule
// above at every link, whether it is the last name or a folder on the way.
// Each name is then short, so a path up to the system's limit works however
// long the temporary's name is.
std::optional<Destination> resolve(const std::string& path) {
  // The system would read the text only up to a NUL, and so name another
  // file: a text holding one names no place where anything can be put.
  if (path.empty() || path.size() >= PATH_MAX || path.find('\0') != std::string::npos) return std::nullopt;
  Fd folder = open_folder(AT_FDCWD, path.front() == '/' ? "/" : ".");
  std::deque<std::string> pending;
  push_names(path, pending);
  int links = 0;
  while (folder && !pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    const bool last = pending.empty();
    if (name == "." || name == "..") {
      if (last) return std::nullopt;  // a folder
      if (name == "..") folder = open_folder(folder.get(), "..");
      continue;
    }
    struct stat info {};
    if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && last) return Destination{std::move(folder), std::move(name), std::nullopt};
      return std::nullopt;
    }
    if (S_ISLNK(info.st_mode)) {
      struct stat holder {};
      if (++links > kMaxLinkHops || ::fstat(folder.get(), &holder) != 0 || !may_follow(holder, info)) {
        return std::nullopt;
      }
      auto target = read_link(folder.get(), name, static_cast<std::size_t>(info.st_size));
      if (!target || target->empty()) return std::nullopt;
      if (target->front() == '/') folder = open_folder(AT_FDCWD, "/");
      push_names(*target, pending);
      continue;
    }
    if (last) return Destination{std::move(folder), std::move(name), info};
    folder = open_folder(folder.get(), name.c_str());
  }
  return std::nullopt;
}

bool may_write(const Destination& destination) {
  if (!destination.existing) return true;
  if (S_ISDIR(destination.existing->st_mode)) return false;
  return ::faccessat(destination.folder.get(), destination.name.c_str(), W_OK, AT_EACCESS) == 0;
}

// Every byte, at the file's position, or from its start (over what a file
// written in place holds) where `from_start` says so.
bool write_all(int fd, const void* data, std::size_t size, bool from_start = false) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  off_t offset = 0;
  while (size > 0) {
    const ssize_t done = from_start ? ::pwrite(fd, bytes, size, offset) : ::write(fd, bytes, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    offset += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

// Makes sure that writing `size` bytes over the file cannot run out of room
// part way. The reserve keeps the file's length and bytes as they are; where
// the file system cannot reserve, at least the growth must be free.
bool reserve(int fd, const struct stat& info, std::size_t size) {
  if (size == 0) return true;
  int result;
  do {
    result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  if (result == 0) return true;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
  struct statvfs room {};
  if (::fstatvfs(fd, &room) != 0) return false;
  const auto old_size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t growth = size > old_size ? size - old_size : 0;
  return growth <= static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize;
}

// Writing over the existing file, as the plain open would have written it,
// but with the room reserved first and the file cut to its new length last,
// so that a refusal leaves it untouched. A pipe without a reader is refused
// rather than waited for; a pipe or a device takes the bytes as they come.
OutputWrite overwrite_in_place(const Destination& destination, const void* data, std::size_t size) {
  Fd fd(::openat(destination.folder.get(), destination.name.c_str(),
                 O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return OutputWrite::NotOpened;
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags != -1) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return OutputWrite::NotOpened;
  if (!S_ISREG(info.st_mode)) {
    return write_all(fd.get(), data, size) && fd.close() ? OutputWrite::Written : OutputWrite::WriteFailed;
  }
  if (!reserve(fd.get(), info, size)) return OutputWrite::WriteFailed;
  const bool written =
      write_all(fd.get(), data, size, true) && ::ftruncate(fd.get(), static_cast<off_t>(size)) == 0;
  return written && fd.close() ? OutputWrite::Written : OutputWrite::WriteFailed;
}

// A file being made in the destination's folder: without a name until it is
// complete where the file system allows, else under a temporary name, which
// is removed unless the file was put in place.
struct Temporary {
  explicit Temporary(int folder_fd) : folder(folder_fd) {}
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() {
    if (!name.empty()) ::unlinkat(folder, name.c_str(), 0);
  }

  int folder;
  Fd fd;
  std::string name;  // empty while it has none
};

// False with errno set when no file may be made there.
bool make_temporary(Temporary& temporary, const std::string& target, mode_t mode, internal::Temporaries kind) {
  if (kind == internal::Temporaries::UnnamedWherePossible) {
    temporary.fd = Fd(::openat(temporary.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (temporary.fd) return true;
    // EISDIR: a kernel that does not know the flag took it for a folder.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  }
  for (unsigned attempt = 0; attempt < 16; ++attempt) {
    std::string name = temporary_name_for(target, attempt);
    temporary.fd = Fd(::openat(temporary.folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (temporary.fd) {
      temporary.name = std::move(name);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Gives a file without a name the name `name` in `folder`; false with errno
// set when it cannot. Through /proc where it is mounted; else by the
// descriptor alone, which kernels before 6.10 allow only with a privilege
// that most writers lack.
bool link_unnamed(int fd, int folder, const std::string& name) {
  char own_path[64];
  std::snprintf(own_path, sizeof own_path, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, own_path, folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno == EEXIST) return false;
  return ::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0;
}

// CannotName: the file without a name could not be given one (no /proc on an
// older kernel, or anything else): the caller makes it again under a
// temporary name, a road that needs neither.
enum class Published { Yes, Failed, CannotName };

// Puts the complete temporary at `target`. A new file gets its name at once,
// so that it never stands there in part; a file that replaces another gets a
// temporary name that the rename then moves over the old one.
Published publish(Temporary& temporary, const std::string& target, bool replacing) {
  if (temporary.name.empty()) {
    if (!replacing) {
      if (link_unnamed(temporary.fd.get(), temporary.folder, target)) return Published::Yes;
      if (errno != EEXIST) return Published::CannotName;
      // A file came to stand there meanwhile, and is replaced as any other.
      if (::fdatasync(temporary.fd.get()) != 0) return Published::Failed;
    }
    for (unsigned attempt = 0; attempt < 16 && temporary.name.empty(); ++attempt) {
      std::string name = temporary_name_for(target, attempt);
      if (link_unnamed(temporary.fd.get(), temporary.folder, name)) {
        temporary.name = std::move(name);
      } else if (errno != EEXIST) {
        return Published::CannotName;
      }
    }
    if (temporary.name.empty()) return Published::Failed;
  }
  if (::renameat(temporary.folder, temporary.name.c_str(), temporary.folder, target.c_str()) != 0) {
    return Published::Failed;
  }
  temporary.name.clear();
  return Published::Yes;
}

OutputWrite make_new(const Destination& destination, const void* data, std::size_t size,
                     internal::Temporaries kind) {
  Temporary temporary(destination.folder.get());
  // Made as the plain open makes a file: the umask, or the folder's default
  // access list, decides its permissions.
  if (!make_temporary(temporary, destination.name, 0666, kind)) return OutputWrite::NotOpened;
  if (!write_all(temporary.fd.get(), data, size)) return OutputWrite::WriteFailed;
  if (!temporary.name.empty() && !temporary.fd.close()) return OutputWrite::WriteFailed;
  struct stat made {};
  if (temporary.fd && ::fstat(temporary.fd.get(), &made) != 0) return OutputWrite::WriteFailed;
  switch (publish(temporary, destination.name, false)) {
    case Published::Yes: break;
    case Published::Failed: return OutputWrite::WriteFailed;
    case Published::CannotName: return make_new(destination, data, size, internal::Temporaries::Named);
  }
  if (!temporary.fd.close()) {
    // A write-back that failed only now: the name goes again, if it is still ours.
    struct stat now {};
    if (::fstatat(destination.folder.get(), destination.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == made.st_dev && now.st_ino == made.st_ino) {
      ::unlinkat(destination.folder.get(), destination.name.c_str(), 0);
    }
    return OutputWrite::WriteFailed;
  }
  return OutputWrite::Written;
}

// The file whose attributes the replacement takes on. Opened for reading
// where it may be, which disturbs nothing; else for writing, which the check
// before has allowed.
Fd open_existing(const Destination& destination) {
  for (const int access : {O_RDONLY, O_WRONLY}) {
    Fd fd(::openat(destination.folder.get(), destination.name.c_str(),
                   access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd) return fd;
  }
  return {};
}

// Gives the temporary the replaced file's owner and group; false when it
// cannot have them (another user's file).
bool take_owner(int fd, const struct stat& existing) {
  struct stat own {};
  if (::fstat(fd, &own) != 0) return false;
  if (own.st_uid == existing.st_uid && own.st_gid == existing.st_gid) return true;
  return ::fchown(fd, existing.st_uid, existing.st_gid) == 0;
}

// What `read(buffer, size)` gives, the attribute calls' way: a size of 0
// asks how much there is, and ERANGE says it grew meanwhile and is asked
// again. False with errno set.
template <class Read>
bool read_sized(Read read, std::string& out) {
  for (int tries = 0; tries < 8; ++tries) {
    const ssize_t size = read(nullptr, 0);
    if (size < 0) return false;
    out.assign(static_cast<std::size_t>(size), '\0');
    const ssize_t got = size == 0 ? 0 : read(out.data(), out.size());
    if (got >= 0) {
      out.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

// The names of the extended attributes of `fd`, each ended by a NUL; none
// where the file system has none.
std::optional<std::string> attribute_names(int fd) {
  std::string names;
  if (read_sized([fd](char* buffer, std::size_t size) { return ::flistxattr(fd, buffer, size); }, names)) {
    return names;
  }
  return errno == ENOTSUP ? std::optional<std::string>(std::string()) : std::nullopt;
}

// False with errno set (ENODATA: there is none of that name).
bool read_attribute(int fd, const char* name, std::string& value) {
  return read_sized([fd, name](char* buffer, std::size_t size) { return ::fgetxattr(fd, name, buffer, size); },
                    value);
}

template <class Visit>
void for_each_name(const std::string& names, Visit visit) {
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
    visit(names.c_str() + at);
  }
}

// Gives `to` exactly the extended attributes of `from`: the access list, the
// user's own attributes, a security label. An attribute that the folder gave
// the new file (its default access list) and the old file lacked goes, since
// it would widen who may read the file. False when one cannot be set or
// removed.
bool carry_attributes(int from, int to) {
  const auto names = attribute_names(from);
  const auto present = attribute_names(to);
  if (!names || !present) return false;
  bool carried = true;
  std::string value;
  std::string current;
  for_each_name(*names, [&](const char* name) {
    if (!carried) return;
    if (!read_attribute(from, name, value)) {
      carried = errno == ENODATA;  // removed meanwhile
      return;
    }
    if (read_attribute(to, name, current) && current == value) return;
    carried = ::fsetxattr(to, name, value.data(), value.size(), 0) == 0;
  });
  for_each_name(*present, [&](const char* name) {
    if (!carried) return;
    bool kept = false;
    for_each_name(*names, [&](const char* old_name) { kept = kept || std::strcmp(name, old_name) == 0; });
    if (!kept && ::fremovexattr(to, name) != 0 && errno != ENODATA) carried = false;
  });
  return carried;
}

// Replaces the single-linked regular file `existing`; nothing where it cannot
// be replaced and is to be overwritten in place instead.
std::optional<OutputWrite> replace(const Destination& destination, int existing_fd, const struct stat& existing,
                                   const void* data, std::size_t size, internal::Temporaries kind) {
  Temporary temporary(destination.folder.get());
  // Starts private; its permission bits come only once everything else is
  // the old file's.
  if (!make_temporary(temporary, destination.name, 0600, kind)) {
    // Only a folder where no new file may be made is a reason to write over
    // the old file; a full disk, a quota or anything else is a failure that
    // leaves it as it was.
    if (errno == EACCES || errno == EPERM) return std::nullopt;
    return OutputWrite::WriteFailed;
  }
  const int fd = temporary.fd.get();
  if (!take_owner(fd, existing)) return std::nullopt;
  if (!write_all(fd, data, size)) return OutputWrite::WriteFailed;
  // After the bytes: a write takes away a file's capabilities.
  if (!carry_attributes(existing_fd, fd) || ::fchmod(fd, existing.st_mode & 0777) != 0) return std::nullopt;
  // Without this, a crash just after the rename can leave an empty file where
  // the complete old one was, on file systems that do not sync a file renamed
  // over another by themselves.
  if (::fdatasync(fd) != 0) return OutputWrite::WriteFailed;
  if (!temporary.name.empty() && !temporary.fd.close()) return OutputWrite::WriteFailed;
  switch (publish(temporary, destination.name, true)) {
    case Published::Yes: return OutputWrite::Written;  // its bytes are on the disk: the close can add nothing
    case Published::Failed: return OutputWrite::WriteFailed;
    case Published::CannotName:
      return replace(destination, existing_fd, existing, data, size, internal::Temporaries::Named);
  }
  return OutputWrite::WriteFailed;
}

}  // namespace

bool is_temporary_output_name(std::string_view name) {
  if (!name.starts_with(kTemporaryOutputName.prefix) || !name.ends_with(kTemporaryOutputName.suffix)) {
    return false;
  }
  name.remove_prefix(kTemporaryOutputName.prefix.size());
  name.remove_suffix(kTemporaryOutputName.suffix.size());
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto hex_digit = [&](char c) { return digit(c) || (c >= 'a' && c <= 'f'); };
  return drop_run_from_end(name, digit) && drop_from_end(name, '-') && drop_run_from_end(name, hex_digit) &&
         drop_from_end(name, '-') && drop_run_from_end(name, digit) && drop_from_end(name, '.');
}

bool output_path_writable(const std::string& path) {
  const auto destination = resolve(path);
  return destination && may_write(*destination);
}

EncodedBytes::EncodedBytes(EncodedBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      failed_(other.failed_) {}

EncodedBytes::~EncodedBytes() { std::free(data_); }

bool EncodedBytes::write(const void* data, std::size_t size) {
  if (failed_) return false;
  if (size > capacity_ - size_) {
    if (size > SIZE_MAX - size_ - kLargestStep) {
      failed_ = true;
      return false;
    }
    const std::size_t needed = size_ + size;
    const std::size_t step = std::min(std::max(capacity_, kFirstCapacity), kLargestStep);
    const std::size_t capacity = std::max(needed, capacity_ + step);
    void* grown = std::realloc(data_, capacity);
    if (grown == nullptr) {
      failed_ = true;
      return false;
    }
    data_ = static_cast<std::uint8_t*>(grown);
    capacity_ = capacity;
  }
  if (size > 0) std::memcpy(data_ + size_, data, size);
  size_ += size;
  return true;
}

OutputWrite write_output_file(const std::string& path, const void* data, std::size_t size) {
  return internal::write_output_file(path, data, size, internal::Temporaries::UnnamedWherePossible);
}

namespace internal {

OutputWrite write_output_file(const std::string& path, const void* data, std::size_t size, Temporaries kind) {
  const auto destination = resolve(path);
  if (!destination || !may_write(*destination)) return OutputWrite::NotOpened;
  if (!destination->existing) return make_new(*destination, data, size, kind);
  const auto shared_or_special = [](const struct stat& info) { return !S_ISREG(info.st_mode) || info.st_nlink > 1; };
  if (shared_or_special(*destination->existing)) return overwrite_in_place(*destination, data, size);
  const Fd existing_fd = open_existing(*destination);
  struct stat existing {};
  if (!existing_fd || ::fstat(existing_fd.get(), &existing) != 0 || shared_or_special(existing)) {
    return overwrite_in_place(*destination, data, size);
  }
  if (const auto done = replace(*destination, existing_fd.get(), existing, data, size, kind)) return *done;
  return overwrite_in_place(*destination, data, size);
}

}  // namespace internal

}  // namespace glimbra::imaging
