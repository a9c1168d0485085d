// Letter case for the program's own words (extensions, format names, URL
// schemes, HTML markers), which are ASCII: no character outside ASCII
// lower-cases into one of them, so ASCII lower-casing decides exactly as full
// Unicode lower-casing would. Unlike std::tolower, it never depends on the
// locale, which GTK sets from the environment.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace glimbra::text {

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = ascii_lower(c);
  return lowered;
}

// Whether `text` begins with `prefix`, ASCII letters compared without case.
inline bool ascii_starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  }
  return true;
}

}  // namespace glimbra::text
