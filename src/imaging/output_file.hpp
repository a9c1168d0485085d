// An output file that appears whole or not at all.
//
// Bytes go to a temporary file beside the destination, through one 8192-byte
// buffer; `commit` flushes, closes and renames it over the destination. A
// writer that is dropped before `commit`, or whose commit fails, removes its
// temporary file, so an existing file at the destination stays as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "imaging/byte_sink.hpp"

namespace glimbra::imaging {

// True for the names that OutputFile gives its temporary files, so that a run
// over a folder can pass over files that are still being written.
bool is_temporary_output_name(std::string_view file_name);

// Whether a file may be put at `path`: false when a folder, or an existing
// file that may not be written, stands there.
bool output_path_writable(const std::string& path);

class OutputFile final : public ByteSink {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  // Creates the temporary file in the destination's folder; nothing when it
  // cannot be made (missing folder, no access) or `output_path_writable`
  // refuses the destination.
  static std::optional<OutputFile> create(const std::string& path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  ~OutputFile() override;

  // A write that fits the buffer's free space is copied into it; otherwise the
  // buffer goes to the file first, then data shorter than the buffer is
  // copied in and longer data is written straight through.
  bool write(const void* data, std::size_t size) override;

  // Flushes, closes and renames over the destination. False on any failure,
  // after which the temporary file is gone.
  [[nodiscard]] bool commit();

 private:
  OutputFile(int fd, std::string path, std::string temporary_path);
  bool write_all(const void* data, std::size_t size);
  void discard();

  int fd_ = -1;
  std::string path_;
  std::string temporary_path_;
  unsigned char buffer_[kBufferSize];
  std::size_t buffered_ = 0;
  bool failed_ = false;
};

}  // namespace glimbra::imaging
