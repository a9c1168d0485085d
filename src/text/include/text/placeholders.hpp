// Fills the "{}" placeholders of a message in order, so that the message
// texts stay written as the page receives them.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace glimbra::text {

inline std::string fill_placeholders(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto value = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && value != values.end()) {
      out += *value++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace glimbra::text
