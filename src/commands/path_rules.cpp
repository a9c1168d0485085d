#include "commands/path_rules.hpp"

#include <cstdint>
#include <vector>

namespace glimbra::commands {

namespace {

bool is_separator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::Windows && c == '\\');
}

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the Windows prefix (drive, share or device) at the start of
// `path`, and whether separators after a verbatim prefix are backslashes only.
struct WindowsPrefix {
  std::size_t length = 0;
  bool verbatim = false;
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
    if (verbatim && path.size() >= 6 && is_drive_letter(path[4]) && path[5] == ':') return {6, true, false};
    if (verbatim && path.substr(4, 4) == "UNC\\") {
      at = skip_component(path, 8, true);
      if (at < path.size()) at = skip_component(path, at + 1, true);
      return {at, true, false};
    }
    return {skip_component(path, at, verbatim), verbatim, false};
  }
  if (path.size() >= 2 && sep(path[0]) && sep(path[1])) {
    // \\server\share
    std::size_t at = skip_component(path, 2, false);
    if (at == 2) return {};  // "\\" alone is a root, not a share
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
    if (component.empty()) return std::nullopt;
    if (component == "." && !backslash_only) {
      end = start;
      continue;
    }
    if (component == "..") return std::nullopt;
    return component;
  }
  return std::nullopt;
}

std::optional<std::string_view> file_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view file_stem(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string join_path(std::string_view folder, std::string_view name, PathStyle style) {
  std::string joined(folder);
  bool need_separator = !folder.empty() && !is_separator(folder.back(), style);
  if (style == PathStyle::Windows && windows_prefix(folder).bare_drive) need_separator = false;
  if (need_separator) joined += style == PathStyle::Windows ? '\\' : '/';
  joined += name;
  return joined;
}

namespace {

// Length of the valid UTF-8 sequence at `at`, or 0 when it is invalid; on
// failure `invalid_length` is the length of the maximal invalid subpart.
std::size_t utf8_sequence(std::string_view text, std::size_t at, std::size_t& invalid_length) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  invalid_length = 1;
  if (lead < 0x80) return 1;
  std::size_t length;
  std::uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= text.size()) return 0;
    const std::uint8_t next = byte(at + i);
    const std::uint8_t lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    if (next < lo || next > hi) return 0;
    invalid_length = i + 1;
  }
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0, invalid = 0; at < text.size();) {
    const std::size_t length = utf8_sequence(text, at, invalid);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0, invalid = 0; at < text.size();) {
    const std::size_t length = utf8_sequence(text, at, invalid);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      at += invalid;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

}  // namespace glimbra::commands
