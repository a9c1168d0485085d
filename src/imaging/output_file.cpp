#include "imaging/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

namespace glimbra::imaging {

namespace {

constexpr std::string_view kTemporaryPrefix = ".glimbra-";
constexpr std::string_view kTemporarySuffix = ".tmp";
// Keeps the temporary name within the file system's 255-byte limit.
constexpr std::size_t kMaxBaseInTemporaryName = 120;

std::string temporary_path_for(const std::string& path, unsigned attempt) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.size() > kMaxBaseInTemporaryName) base.resize(kMaxBaseInTemporaryName);

  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t tick =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  char unique[64];
  std::snprintf(unique, sizeof unique, "%d-%llx-%u", static_cast<int>(::getpid()),
                static_cast<unsigned long long>(tick ^ (counter.fetch_add(1) << 40)), attempt);
  return folder + std::string(kTemporaryPrefix) + base + "." + unique + std::string(kTemporarySuffix);
}

}  // namespace

bool is_temporary_output_name(std::string_view file_name) {
  return file_name.size() > kTemporaryPrefix.size() + kTemporarySuffix.size() &&
         file_name.starts_with(kTemporaryPrefix) && file_name.ends_with(kTemporarySuffix);
}

bool output_path_writable(const std::string& path) {
  if (path.empty()) return false;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (S_ISDIR(info.st_mode)) return false;
  return ::access(path.c_str(), W_OK) == 0;
}

std::optional<OutputFile> OutputFile::create(const std::string& path) {
  if (!output_path_writable(path)) return std::nullopt;
  for (unsigned attempt = 0; attempt < 16; ++attempt) {
    std::string temporary = temporary_path_for(path, attempt);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    // A replaced file keeps its permissions, as it would had it been overwritten.
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) ::fchmod(fd, existing.st_mode & 07777);
    return OutputFile(fd, path, std::move(temporary));
  }
  return std::nullopt;
}

OutputFile::OutputFile(int fd, std::string path, std::string temporary_path)
    : fd_(fd), path_(std::move(path)), temporary_path_(std::move(temporary_path)) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      temporary_path_(std::move(other.temporary_path_)),
      buffered_(std::exchange(other.buffered_, 0)),
      failed_(other.failed_) {
  std::memcpy(buffer_, other.buffer_, buffered_);
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temporary_path_.c_str());
  fd_ = -1;
}

bool OutputFile::write_all(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t done = ::write(fd_, bytes, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      failed_ = true;
      return false;
    }
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

bool OutputFile::write(const void* data, std::size_t size) {
  if (fd_ < 0 || failed_) return false;
  if (size <= kBufferSize - buffered_) {
    std::memcpy(buffer_ + buffered_, data, size);
    buffered_ += size;
    return true;
  }
  if (buffered_ > 0) {
    if (!write_all(buffer_, buffered_)) return false;
    buffered_ = 0;
  }
  if (size < kBufferSize) {
    std::memcpy(buffer_, data, size);
    buffered_ = size;
    return true;
  }
  return write_all(data, size);
}

bool OutputFile::commit() {
  if (fd_ < 0 || failed_) {
    discard();
    return false;
  }
  if (buffered_ > 0 && !write_all(buffer_, buffered_)) {
    discard();
    return false;
  }
  buffered_ = 0;
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 || ::rename(temporary_path_.c_str(), path_.c_str()) != 0) {
    ::unlink(temporary_path_.c_str());
    return false;
  }
  return true;
}

}  // namespace glimbra::imaging
