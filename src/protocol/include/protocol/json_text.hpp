// Reading one command message's JSON text, for the bridge and the harness.
//
// Every fault comes back as a description with its line and column, never as
// an exception: malformed text, a number beyond the double range (which the
// library reports as out_of_range rather than as a parse error), and nesting
// deeper than kMaxJsonDepth. The depth limit is there because an ordered
// object that grows copies its values, and copying a value recurses once per
// level: a line of 100,000 brackets would overflow the stack. Pages never
// nest their messages more than a few levels.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/command.hpp"

namespace glimbra::protocol {

inline constexpr std::size_t kMaxJsonDepth = 128;

// " at line L, column C" for the end of `text`, counted as the library
// counts in its own descriptions.
inline std::string line_and_column_at_end(std::string_view text) {
  const auto lines = std::count(text.begin(), text.end(), '\n');
  const auto last_break = text.rfind('\n');
  const std::size_t column = last_break == std::string_view::npos ? text.size() : text.size() - last_break - 1;
  return " at line " + std::to_string(lines + 1) + ", column " + std::to_string(column);
}

namespace json_text_detail {

// The library's description without its "[json.exception.parse_error.101] " tag.
inline std::string without_tag(std::string what) {
  if (const auto tag_end = what.find("] "); what.starts_with("[json.exception") && tag_end != std::string::npos) {
    what.erase(0, tag_end + 2);
  }
  return what;
}

// The offset just past the bracket that opens level kMaxJsonDepth + 1, or
// npos. Brackets inside strings do not count; text that is malformed in other
// ways is left to the reader.
inline std::size_t too_deep_at(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return i + 1;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string_view::npos;
}

// Reads the text again without building anything, for the offset at which
// the reader gave up.
class FaultFinder final : public nlohmann::json_sax<Json> {
 public:
  std::size_t offset = 0;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    offset = position;
    return false;
  }
};

}  // namespace json_text_detail

struct JsonTextFault {
  std::string description;  // with its line and column
};

// The value of `text`, or the description of its fault.
inline std::variant<Json, JsonTextFault> read_json_text(std::string_view text) {
  using namespace json_text_detail;
  if (const std::size_t at = too_deep_at(text); at != std::string_view::npos) {
    return JsonTextFault{"recursion limit exceeded" + line_and_column_at_end(text.substr(0, at))};
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    return JsonTextFault{without_tag(e.what())};
  } catch (const Json::exception& e) {
    FaultFinder finder;
    Json::sax_parse(text.begin(), text.end(), &finder);
    return JsonTextFault{without_tag(e.what()) +
                         line_and_column_at_end(text.substr(0, std::min(finder.offset, text.size())))};
  }
}

}  // namespace glimbra::protocol
