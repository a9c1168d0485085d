/*
 * Reduces a URL to its lowercased scheme and authority, so that is_app_origin can compare it with
 * kAppOrigin.
 */
#include "shell/app_origin.hpp"

#include "text/ascii.hpp"

namespace glimbra::shell {

std::string origin_of(std::string_view url) {
  const auto colon = url.find(':');
  // A scheme with a character other than a letter, a digit, '+', '-' or '.', or with no "//" after
  // it, gives an empty origin.
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string_view scheme = url.substr(0, colon);
  for (char c : scheme) {
    const bool ascii_alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ascii_alnum && c != '+' && c != '-' && c != '.') return {};
  }
  if (url.substr(colon + 1, 2) != "//") return {};
  std::string_view authority = url.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Credentials are not part of the origin.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return {};
  return text::ascii_lower(scheme) + "://" + text::ascii_lower(authority);
}

bool is_app_origin(std::string_view url) { return origin_of(url) == kAppOrigin; }

}  // namespace glimbra::shell
