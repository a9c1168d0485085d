// What a conversion answers: a success text or an error text, never both.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace glimbra::commands {

struct ConversionResult {
  bool success = false;
  std::string text;

  static ConversionResult ok(std::string text) { return {true, std::move(text)}; }
  static ConversionResult error(std::string_view text) { return {false, std::string(text)}; }
};

// A folder run: the success texts in the order of the joined worker lists, or
// the first error text in that order.
struct BatchConversionResult {
  std::optional<std::string> error;
  std::vector<std::string> texts;
};

}  // namespace glimbra::commands
