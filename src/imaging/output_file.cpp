#include "imaging/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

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

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string temporary_path_for(const std::string& path, unsigned attempt) {
  const std::size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.size() > kMaxBaseInTemporaryName) base.resize(kMaxBaseInTemporaryName);

  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t tick =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  char unique[64];
  std::snprintf(unique, sizeof unique, "%d-%llx-%u", static_cast<int>(::getpid()),
                static_cast<unsigned long long>(tick ^ (counter.fetch_add(1) << 40)), attempt);
  return folder_of(path) + std::string(kTemporaryOutputName.prefix) + base + "." + unique +
         std::string(kTemporaryOutputName.suffix);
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

// The file that opening `path` for writing would write: links followed, a
// relative link taken from its own folder. `existing` is empty where no file
// stands (a new file, or the end of a link to nothing).
struct Destination {
  std::string path;
  std::optional<struct stat> existing;
};

std::optional<std::string> read_link(const std::string& path, std::size_t size_hint) {
  std::string target(size_hint + 1, '\0');
  for (int tries = 0; tries < 8; ++tries) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);  // the link changed, or its size was not told
  }
  return std::nullopt;
}

std::optional<Destination> resolve(const std::string& path) {
  // The system would read the text only up to a NUL, and so name another
  // file: a text holding one names no place where anything can be put.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    if (current.empty() || current.back() == '/') return std::nullopt;
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      if (errno == ENOENT) return Destination{std::move(current), std::nullopt};
      return std::nullopt;
    }
    if (!S_ISLNK(info.st_mode)) return Destination{std::move(current), info};
    auto target = read_link(current, static_cast<std::size_t>(info.st_size));
    if (!target || target->empty()) return std::nullopt;
    current = target->front() == '/' ? std::move(*target) : folder_of(current) + *target;
  }
  return std::nullopt;  // a loop of links
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t done = ::write(fd, bytes, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

// Opening, cutting to zero and writing, as the plain open would; the file is
// only cut now that every byte is ready. A pipe without a reader is refused
// rather than waited for.
OutputWrite overwrite_in_place(const std::string& path, const void* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return OutputWrite::NotOpened;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const bool written = write_all(fd, data, size);
  const bool closed = ::close(fd) == 0;
  return written && closed ? OutputWrite::Written : OutputWrite::WriteFailed;
}

// A new file in the target's folder, or -1 when none may be made there.
int create_temporary(const std::string& target, mode_t mode, std::string& temporary) {
  for (unsigned attempt = 0; attempt < 16; ++attempt) {
    temporary = temporary_path_for(target, attempt);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Gives the temporary the replaced file's owner, group and permission bits;
// false when it cannot have them.
bool take_on_identity(int fd, const struct stat& existing) {
  struct stat own {};
  if (::fstat(fd, &own) != 0) return false;
  if ((own.st_uid != existing.st_uid || own.st_gid != existing.st_gid) &&
      ::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
    return false;
  }
  return ::fchmod(fd, existing.st_mode & 0777) == 0;
}

OutputWrite replace(const Destination& destination, const void* data, std::size_t size) {
  std::string temporary;
  // A new file is made as the plain open makes one; a replacing one starts
  // private and takes on the old file's identity before any byte goes in.
  const int fd = create_temporary(destination.path, destination.existing ? 0600 : 0666, temporary);
  if (fd < 0) {
    return destination.existing ? overwrite_in_place(destination.path, data, size) : OutputWrite::NotOpened;
  }
  if (destination.existing && !take_on_identity(fd, *destination.existing)) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return overwrite_in_place(destination.path, data, size);
  }
  const bool written = write_all(fd, data, size);
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temporary.c_str(), destination.path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return OutputWrite::WriteFailed;
  }
  return OutputWrite::Written;
}

bool may_write(const Destination& destination) {
  if (!destination.existing) return true;
  if (S_ISDIR(destination.existing->st_mode)) return false;
  return ::faccessat(AT_FDCWD, destination.path.c_str(), W_OK, AT_EACCESS) == 0;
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
  const auto destination = resolve(path);
  if (!destination || !may_write(*destination)) return OutputWrite::NotOpened;
  if (destination->existing) {
    const struct stat& existing = *destination->existing;
    if (!S_ISREG(existing.st_mode) || existing.st_nlink > 1) {
      return overwrite_in_place(destination->path, data, size);
    }
  }
  return replace(*destination, data, size);
}

}  // namespace glimbra::imaging
