// Putting a finished encoding at an output path.
//
// The encoders write into memory (EncodedBytes); only then is anything at the
// destination made or touched, so a refused or failed encoding, or a process
// killed while encoding, leaves no trace there. The file is then replaced the
// way opening it for writing would replace it, without its drawbacks:
//
// - A link at the path is followed, a chain of links too, and the file it
//   names is replaced; the link stays. A link to nothing makes its target.
//   A link is followed only where the kernel's rule for shared folders
//   (fs.protected_symlinks = 1) allows it, whatever the machine's setting: in
//   a sticky folder that everyone may write, only a link of the writer's own
//   or of the folder's owner. Any other is refused and nothing is touched;
//   the rule holds at every link, a folder's on the way too.
// - The bytes go to a file without a name in the target's folder (O_TMPFILE),
//   which gets one only once it is complete, so that a process killed while
//   writing leaves nothing behind. A new file is linked straight to its name;
//   a replacing one under a temporary name that is at once renamed over the
//   old file, so that a reader or a second writer sees either the old file
//   or the complete new one. Where the file system cannot make a file without
//   a name, the bytes go to a file under that temporary name from the start.
// - A replacing file takes on the owner and group of the file it replaces,
//   every extended attribute (its access list, its user attributes) and its
//   permission bits, never its setuid, setgid or sticky bits: it is never
//   open to more users than the old one was. Its data is synced before the
//   rename, so a crash cannot leave an empty file where the old one was; a
//   new file is not synced.
// - Where the file cannot be replaced, the existing file is overwritten in
//   place, as opening it would have done: a folder where no new file may be
//   made, a file whose owner, group or an attribute the writer cannot give to
//   a new file (another user's file in a shared folder), a file with several
//   hard links (each name keeps seeing the one file), and files that are not
//   regular (a device, a pipe). The room for the new bytes is reserved first
//   and a refusal leaves the file untouched; the old bytes are then written
//   over from the start, and the file is cut to the new length last.
// - Any other failure to make the new file (no room, no free inode, a full
//   quota) is a failure, and the existing file stays exactly as it was.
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
  WriteFailed,  // no room, or a write or the close failed; a replaced file is as
                // it was, one overwritten in place too unless the failure came
                // after its room was reserved (then it holds what was written)
};

// Puts `size` bytes at `path` as described at the top. Every write and the
// close are checked, so a full disk or a failed flush is a WriteFailed, never
// a file silently cut short.
OutputWrite write_output_file(const std::string& path, const void* data, std::size_t size);

namespace internal {

// How the new file is made: without a name where the file system allows (what
// write_output_file does), or under a temporary name from the start, as where
// it does not; the tests run that road on any file system.
enum class Temporaries { UnnamedWherePossible, Named };

OutputWrite write_output_file(const std::string& path, const void* data, std::size_t size, Temporaries kind);

}  // namespace internal

}  // namespace glimbra::imaging
