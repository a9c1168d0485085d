// Case folding for the program's own words (extensions, format names), which
// are ASCII: no character outside ASCII lower-cases into one of them, so
// ASCII folding decides exactly as full Unicode folding would.
#pragma once

#include <string>
#include <string_view>

namespace glimbra::text {

inline std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

}  // namespace glimbra::text
