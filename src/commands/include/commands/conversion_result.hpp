// What a conversion answers: a success text or an error text, never both.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/messages.hpp"

namespace glimbra::commands {

struct ConversionResult {
  bool success = false;
  std::string text;
  // The file that a successful conversion wrote, for callers that need the
  // path itself and not the sentence that names it.
  std::optional<std::string> written_path;

  // The answer of a conversion that wrote `path`.
  static ConversionResult saved(std::string path) {
    std::string text(messages::kProcessed);
    text += path;
    return {true, std::move(text), std::move(path)};
  }
  static ConversionResult ok(std::string text) { return {true, std::move(text), std::nullopt}; }
  static ConversionResult error(std::string_view text) { return {false, std::string(text), std::nullopt}; }
};

// A folder run: the success texts in the order of the joined worker lists, or
// the first error text in that order.
struct BatchConversionResult {
  std::optional<std::string> error;
  std::vector<std::string> texts;
};

}  // namespace glimbra::commands
