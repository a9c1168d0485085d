// A source file read through one 8192-byte buffer.
//
// Every decoder reads its file through this class, so the file is opened once,
// read in large blocks and closed when the reader goes away. A read error is
// sticky: once `failed()` is true every later read returns short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace glimbra::imaging {

class BufferedReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  // Opens a regular file for reading; nothing for a missing file, a folder, a
  // file that may not be read or a path text that holds a NUL.
  static std::optional<BufferedReader> open(const std::string& path);

  BufferedReader(BufferedReader&& other) noexcept;
  BufferedReader& operator=(BufferedReader&&) = delete;
  BufferedReader(const BufferedReader&) = delete;
  ~BufferedReader();

  // Reads up to `size` bytes; fewer only at the end of the file or on error.
  std::size_t read(void* destination, std::size_t size);
  // True when exactly `size` bytes were read.
  [[nodiscard]] bool read_exact(void* destination, std::size_t size);
  // One byte, or nothing at the end of the file.
  std::optional<std::uint8_t> read_byte();
  // Skips `count` bytes; false when the file ends first.
  [[nodiscard]] bool skip(std::uint64_t count);
  // Moves to an absolute offset; false when it lies past the end.
  [[nodiscard]] bool seek(std::uint64_t offset);

  std::uint64_t position() const { return position_; }
  std::uint64_t file_size() const { return file_size_; }
  std::uint64_t remaining() const { return file_size_ > position_ ? file_size_ - position_ : 0; }
  bool failed() const { return failed_; }

  void close();

 private:
  BufferedReader(int fd, std::uint64_t file_size);
  bool refill();

  int fd_ = -1;
  std::uint64_t file_size_ = 0;
  std::uint64_t position_ = 0;  // offset of the next byte handed out
  unsigned char buffer_[kBufferSize];
  std::size_t buffered_ = 0;  // bytes in buffer_
  std::size_t next_ = 0;      // index of the next byte in buffer_
  bool failed_ = false;
};

}  // namespace glimbra::imaging
