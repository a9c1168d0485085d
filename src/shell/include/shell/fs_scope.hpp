// The file-system access scope of the built-in "Fs" module and its directory
// listing. The scope starts empty; the folder dialog grants what the user
// chose. Paths are compared canonically, component by component, so neither
// a symlink nor ".." inside a granted folder reaches outside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/command.hpp"

namespace glimbra::shell {

class FsScope {
 public:
  // Grants `folder` itself and every entry directly inside it.
  void allow_directory(const std::filesystem::path& folder);

  bool is_allowed(const std::filesystem::path& path) const;

 private:
  std::vector<std::filesystem::path> folders_;  // canonical
};

struct ReadDirError {
  std::string text;
};

// The non-recursive listing as DiskEntry records ({path, name} and, for a
// folder, an empty `children`), in the order the system gives them; entries
// whose type cannot be read are left out.
std::variant<protocol::Json, ReadDirError> read_dir(const FsScope& scope, const std::string& path);

}  // namespace glimbra::shell
