// Putting a finished encoding at an output path.
//
// The encoders write into memory (EncodedBytes); only then is anything at the
// destination made or touched, so a refused or failed encoding, or a process
// killed while encoding, leaves no trace there. The file is then replaced the
// way opening it for writing would replace it, without its drawbacks:
//
// - A link at the path is followed, a chain of links too, and the file it
//   names is replaced; the link stays. A link to nothing makes its target.
// - The bytes go to a temporary file beside that target, which is closed and
//   renamed over it, so that a reader or a second writer sees either the old
//   file or the complete new one. The temporary carries the permission bits
//   of the file it replaces, never its setuid, setgid or sticky bits, and its
//   owner and group.
// - Where that cannot be done, the existing file is overwritten in place with
//   the finished bytes (truncated only once they are ready), as opening it
//   would have done: a folder where no new file may be made, a file whose
//   owner or group the writer cannot give to a new file (another user's file
//   in a shared folder), a file with several hard links (each name keeps
//   seeing the one file), and files that are not regular (a device).
// - A folder, or an existing file that may not be written, is refused and
//   left exactly as it was. So is a path text that holds a NUL: the system
//   would read it cut short at the NUL, as another path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "imaging/byte_sink.hpp"

namespace glimbra::imaging {

// Temporary names are `prefix`, the output's file name (cut short when long),
// ".", a unique part of three fields "<process>-<hex>-<attempt>", `suffix`.
// The writer makes them and a folder run passes over them, whoever left them.
struct TemporaryNamePattern {
  std::string_view prefix;
  std::string_view suffix;
};
inline constexpr TemporaryNamePattern kTemporaryOutputName{".glimbra-", ".tmp"};

// True for a name of kTemporaryOutputName's shape.
bool is_temporary_output_name(std::string_view file_name);

// Whether a file may be put at `path` (links followed): false when a folder,
// an existing file that may not be written, or an unreadable path stands
// there, and for a path text that holds a NUL. An early answer that spares an
// encoding; the write checks again.
bool output_path_writable(const std::string& path);

// An encoder's output, collected in memory. Never throws: a write that cannot
// get memory answers false, and so does every write after it.
class EncodedBytes final : public ByteSink {
 public:
  EncodedBytes() = default;
  EncodedBytes(EncodedBytes&& other) noexcept;
  EncodedBytes& operator=(EncodedBytes&&) = delete;
  EncodedBytes(const EncodedBytes&) = delete;
  ~EncodedBytes() override;

  bool write(const void* data, std::size_t size) override;

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool failed_ = false;
};

enum class OutputWrite {
  Written,
  NotOpened,    // nothing could be made or opened there; an existing file is as it was
  WriteFailed,  // a write or the close failed; a replaced file is as it was, one
                // overwritten in place holds what was written before the failure
};

// Puts `size` bytes at `path` as described at the top. Every write and the
// close are checked, so a full disk or a failed flush is a WriteFailed, never
// a file silently cut short.
OutputWrite write_output_file(const std::string& path, const void* data, std::size_t size);

}  // namespace glimbra::imaging
