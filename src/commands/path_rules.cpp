/*
 * Takes the last name, extension and stem out of a path in POSIX or Windows style, and joins a
 * folder with a name. For Windows paths, windows_prefix measures the leading drive, share or
 * device part so that file_name strips it before walking components from the end, and join_path
 * uses it to leave a bare drive without a separator. A verbatim "\\?\" prefix makes backslash the
 * only separator and keeps "." as a name. output_path_for builds stem, dot and format, then joins
 * them to the folder.
 */
#include "commands/path_rules.hpp"

#include <cstdint>
#include <vector>

namespace glimbra::commands {

namespace {

bool is_separator(char c, PathStyle style) {
  // '/' separates in both styles; '\\' only in Windows style.
  return c == '/' || (style == PathStyle::Windows && c == '\\');
}

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the Windows prefix (drive, share or device) at the start of
// `path`, and whether separators after a verbatim prefix are backslashes only.
struct WindowsPrefix {
  // Bytes of the prefix, which file_name removes before looking for the name.
  std::size_t length = 0;
  // Set for "\\?\" prefixes, whose rest file_name splits at backslashes only.
  bool verbatim = false;
  // Set only when the path is exactly "X:", so join_path adds no separator and "C:" plus "a.png"
  // stays drive-relative as "C:a.png".
  bool bare_drive = false;
};

// Skips one component of a share or device prefix: up to the next separator.
std::size_t skip_component(std::string_view path, std::size_t from, bool backslash_only) {
  while (from < path.size() && path[from] != '\\' && (backslash_only || path[from] != '/')) ++from;
  return from;
}

WindowsPrefix windows_prefix(std::string_view path) {
  const auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 4 && path[0] == '\\' && path[1] == '\\' && (path[2] == '?' || path[2] == '.') &&
      path[3] == '\\') {
    // \\?\C:, \\?\UNC\server\share, \\?\name, \\.\device
    const bool verbatim = path[2] == '?';
    std::size_t at = 4;
    // "\\?\C:\x" gives a prefix of 6, the drive with its colon.
    if (verbatim && path.size() >= 6 && is_drive_letter(path[4]) && path[5] == ':') return {6, true, false};
    // "\\?\UNC\srv\share\f" skips "srv", then "share": the prefix covers 17 bytes, up to the
    // backslash before "f".
    if (verbatim && path.substr(4, 4) == "UNC\\") {
      at = skip_component(path, 8, true);
      if (at < path.size()) at = skip_component(path, at + 1, true);
      return {at, true, false};
    }
    // "\\.\device" ends its name at either separator; "\\?\name" ends it only at a backslash.
    return {skip_component(path, at, verbatim), verbatim, false};
  }
  if (path.size() >= 2 && sep(path[0]) && sep(path[1])) {
    // \\server\share
    std::size_t at = skip_component(path, 2, false);
    if (at == 2) return {};  // "\\" alone is a root, not a share
    // "\\srv\share\a.png" gives a prefix of 10, "\\srv\share".
    if (at < path.size()) at = skip_component(path, at + 1, false);
    return {at, false, false};
  }
  if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':') return {2, false, path.size() == 2};
  return {};
}

}  // namespace

std::optional<std::string_view> file_name(std::string_view path, PathStyle style) {
  bool backslash_only = false;
  if (style == PathStyle::Windows) {
    const WindowsPrefix prefix = windows_prefix(path);
    backslash_only = prefix.verbatim;
    // Without this, a server or share name could be taken for a file name; "\\srv\share" alone
    // leaves nothing and answers no name.
    path.remove_prefix(prefix.length);
  }
  const auto separator = [&](char c) {
    return backslash_only ? c == '\\' : is_separator(c, style);
  };
  // Walk components from the end, passing over empty ones and "." (verbatim
  // paths keep "." as a name, as the system does).
  std::size_t end = path.size();
  while (end > 0) {
    while (end > 0 && separator(path[end - 1])) --end;
    std::size_t start = end;
    while (start > 0 && !separator(path[start - 1])) --start;
    const std::string_view component = path.substr(start, end - start);
    // Only separators or nothing left, as in "/" or "", so there is no name.
    if (component.empty()) return std::nullopt;
    if (component == "." && !backslash_only) {
      end = start;
      continue;
    }
    // ".." is refused rather than resolved: "a/b/.." answers no name.
    if (component == "..") return std::nullopt;
    return component;
  }
  return std::nullopt;
}

std::optional<std::string_view> file_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A leading dot is not an extension: ".png" has none, "a.tar.gz" gives "gz", and "a." gives an
  // empty one.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view file_stem(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // "a.tar.gz" gives "a.tar"; ".png" stays whole, matching file_extension.
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string join_path(std::string_view folder, std::string_view name, PathStyle style) {
  std::string joined(folder);
  // "out" plus "a.png" gives "out/a.png"; "out/" gains no second separator, and an empty folder
  // leaves the name alone.
  bool need_separator = !folder.empty() && !is_separator(folder.back(), style);
  if (style == PathStyle::Windows && windows_prefix(folder).bare_drive) need_separator = false;
  if (need_separator) joined += style == PathStyle::Windows ? '\\' : '/';
  joined += name;
  return joined;
}

std::string output_path_for(std::string_view folder, std::string_view source_name, std::string_view format,
                            PathStyle style) {
  // "photo.jpeg" with format "webp" gives "photo.webp"; ".hidden" gives ".hidden.webp".
  std::string output_name(file_stem(source_name));
  output_name += '.';
  output_name += format;
  return join_path(folder, output_name, style);
}

}  // namespace glimbra::commands
