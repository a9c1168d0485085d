/*
 * Reads a regular file through a fixed buffer of kBufferSize bytes, keeping in position_ the file
 * offset of the next byte handed out. The buffer holds one block of the file, with next_ the
 * cursor in it and buffered_ its fill, so position_ - next_ is the offset of the block's first
 * byte, which seek relies on. A read error sets failed_, after which refilling, direct reads and
 * seeking all stop, while end of file only makes a read come up short. The descriptor is closed by
 * close or the destructor, and a moved-from reader holds -1.
 */
#include "imaging/buffered_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace glimbra::imaging {

std::optional<BufferedReader> BufferedReader::open(const std::string& path) {
  // The system would read the text only up to a NUL, and open another file.
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  // Non-blocking only for the open itself: a FIFO named like a picture must
  // not hang the conversion waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  // The size is taken once here, and seek refuses any offset past it even if the file grows
  // afterwards.
  return BufferedReader(fd, static_cast<std::uint64_t>(info.st_size));
}

BufferedReader::BufferedReader(int fd, std::uint64_t file_size) : fd_(fd), file_size_(file_size) {}

BufferedReader::BufferedReader(BufferedReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      file_size_(other.file_size_),
      position_(other.position_),
      buffered_(other.buffered_),
      next_(other.next_),
      failed_(other.failed_) {
  // Only the filled part of the buffer is copied, which is all next_ can index, so the new reader
  // goes on at the same byte.
  std::memcpy(buffer_, other.buffer_, buffered_);
}

BufferedReader::~BufferedReader() { close(); }

void BufferedReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffered_ = next_ = 0;
}

bool BufferedReader::refill() {
  if (fd_ < 0 || failed_) return false;
  for (;;) {
    const ssize_t got = ::read(fd_, buffer_, kBufferSize);
    // A read interrupted by a signal is retried, while end of file and errors both leave the
    // buffer empty and return false.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed_ = true;
    buffered_ = got > 0 ? static_cast<std::size_t>(got) : 0;
    next_ = 0;
    return got > 0;
  }
}

std::size_t BufferedReader::read(void* destination, std::size_t size) {
  auto* out = static_cast<unsigned char*>(destination);
  std::size_t done = 0;
  while (done < size) {
    if (next_ == buffered_) {
      // Large reads bypass the buffer once it is drained.
      if (size - done >= kBufferSize && fd_ >= 0 && !failed_) {
        buffered_ = next_ = 0;
        const ssize_t got = ::read(fd_, out + done, size - done);
        // The continue re-enters the loop with the buffer still empty, so the same direct read is
        // tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failed_ = true;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
        position_ += static_cast<std::uint64_t>(got);
        continue;
      }
      if (!refill()) break;
    }
    // For example, with 10 bytes asked and 3 left in the buffer, take is 3; the next pass refills
    // the buffer and takes the other 7.
    const std::size_t take = std::min(size - done, buffered_ - next_);
    std::memcpy(out + done, buffer_ + next_, take);
    next_ += take;
    done += take;
    position_ += take;
  }
  return done;
}

bool BufferedReader::read_exact(void* destination, std::size_t size) {
  return read(destination, size) == size;
}

std::optional<std::uint8_t> BufferedReader::read_byte() {
  // When no byte can be had, at the end or after an error, position_ stays where it was.
  if (next_ == buffered_ && !refill()) return std::nullopt;
  ++position_;
  return buffer_[next_++];
}

bool BufferedReader::skip(std::uint64_t count) {
  // A count beyond the bytes left fails before seek, with the position unchanged.
  if (count > remaining()) return false;
  return seek(position_ + count);
}

bool BufferedReader::seek(std::uint64_t offset) {
  if (fd_ < 0 || failed_ || offset > file_size_) return false;
  // Within the buffered block: move the cursor only.
  const std::uint64_t block_start = position_ - next_;
  // The upper bound is inclusive: for a block at 4096 holding 4096 bytes, offsets 4096 to 8192
  // stay in the buffer, and 8192 leaves next_ equal to buffered_, so the next read refills from
  // the descriptor, which already stands there.
  if (offset >= block_start && offset <= block_start + buffered_) {
    next_ = static_cast<std::size_t>(offset - block_start);
    position_ = offset;
    return true;
  }
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    failed_ = true;
    return false;
  }
  // Emptying the buffer keeps position_ - next_ equal to the descriptor's new offset, so the next
  // refill reads from the right place.
  buffered_ = next_ = 0;
  position_ = offset;
  return true;
}

}  // namespace glimbra::imaging
