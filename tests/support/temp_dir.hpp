// A fresh folder per test, removed with everything in it at the end.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace glimbra::testing {

// The contents of a file.
using Bytes = std::vector<std::uint8_t>;

// Owns the folder that mkdtemp makes under the system's temporary directory; copying is deleted so
// that one object alone removes it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the six X's over in place, so the string's own buffer is passed; a failure
    // aborts, because a test cannot go on without its folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "glimbra-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // Owner rights are added first so that a folder a test made unreadable or unwritable can still
    // be emptied; errors are dropped, because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Replaces any earlier contents; a file that cannot be opened is left unwritten, and no error is
// reported.
inline void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file that is missing or cannot be read gives empty bytes.
inline Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace glimbra::testing
