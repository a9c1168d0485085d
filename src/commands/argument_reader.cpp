/*
 * Reads typed values out of a command's JSON argument object and builds the refusal text the page
 * receives when a value is absent or of the wrong kind. Each reader looks the key up with
 * protocol::find_member and returns either the value or a Refusal. The describe helpers render the
 * offending JSON value inside those texts, with strings escaped and doubles in a fixed or exponent
 * form.
 */
#include "commands/argument_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "text/placeholders.hpp"

namespace glimbra::commands {

namespace {

// The page's texts come from a Rust-like tradition: strings are shown with
// backslash escapes for quotes, backslashes and control characters.
std::string describe_string(const std::string& text) {
  // Each escape below replaces one byte, so the text a"b comes out as string "a\"b".
  std::string out = "string \"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
      out += buffer;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // C1 control characters, U+0080 to U+009F.
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned char>(text[i + 1]));
      out += buffer;
      ++i;
    } else {
      // Every other byte, including the rest of any multi-byte UTF-8 sequence, passes through
      // unchanged.
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// Produces, for example, invalid type: null, expected a string.
std::string refusal_invalid_type(const Json& value, std::string_view expected) {
  return text::fill_placeholders("invalid type: {}, expected {}", {describe_json_value(value), expected});
}

std::string refusal_missing(std::string_view command, std::string_view key) {
  return text::fill_placeholders("command {} missing required key {}", {command, key});
}

}  // namespace

// Formats a double for refusal texts: NaN and infinities by name, very large or very small
// magnitudes in exponent form, and the rest in fixed form with at least one fractional digit.
std::string describe_double(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[64];
  const double magnitude = std::fabs(value);
  // Zero is kept out of this branch so that it takes the fixed form and reads 0.0, or -0.0.
  if (magnitude != 0.0 && (magnitude >= 1e16 || magnitude < 1e-4)) {
    // Shortest digits in exponent form, written 1.5e-7: no "+", no leading zeros.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    // Without a precision, to_chars gives the shortest digits that round-trip, for example 1.5e-07
    // for 1.5e-7.
    std::string text(buffer, end);
    const std::size_t e = text.find('e');
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    bool negative = false;
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
      negative = exponent[0] == '-';
      exponent.erase(0, 1);
    }
    // Leading zeros go but the last digit stays, so 07 becomes 7 and an all-zero exponent stays 0.
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return mantissa + "e" + (negative ? "-" : "") + exponent;
  }
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, end);
  // The shortest fixed output of 2.0 is 2, which becomes 2.0 here; 2.5 already holds a point and
  // is left as it is.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + describe_double(value.get<double>()) + "`";
    case Json::value_t::string: return describe_string(value.get_ref<const std::string&>());
    // Binary values are named the same as arrays.
    case Json::value_t::array:
    case Json::value_t::binary: return "sequence";
    case Json::value_t::object: return "map";
    // A discarded value falls out of the switch and is described as null.
    case Json::value_t::discarded: break;
  }
  return "null";
}

ReadResult<std::optional<std::uint32_t>> read_optional_u32(const Json& arguments, std::string_view key) {
  const Json* value = protocol::find_member(arguments, key);
  // An absent key and an explicit null both read as no value; only a present integer within range
  // yields one.
  if (value == nullptr || value->is_null()) return std::optional<std::uint32_t>{};
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > 4294967295u) {
      return Refusal{text::fill_placeholders("invalid value: {}, expected u32", {describe_json_value(*value)})};
    }
    return std::optional<std::uint32_t>{static_cast<std::uint32_t>(number)};
  }
  // Negative numbers reach this branch, so -1 is refused as invalid value: integer `-1`, expected
  // u32. A float such as 3.0 passes both branches and gets the invalid type refusal instead.
  if (value->is_number_integer()) {
    const auto number = value->get<std::int64_t>();
    if (number < 0 || number > 4294967295) {
      return Refusal{text::fill_placeholders("invalid value: {}, expected u32", {describe_json_value(*value)})};
    }
    return std::optional<std::uint32_t>{static_cast<std::uint32_t>(number)};
  }
  return Refusal{refusal_invalid_type(*value, "u32")};
}

ReadResult<std::string> read_text(const Json& arguments, std::string_view command, std::string_view key) {
  const Json* value = protocol::find_member(arguments, key);
  // Unlike the optional u32 reader, this one refuses a missing key, and it refuses a null as the
  // wrong type.
  if (value == nullptr) return Refusal{refusal_missing(command, key)};
  if (!value->is_string()) return Refusal{refusal_invalid_type(*value, "a string")};
  return value->get<std::string>();
}

ReadResult<float> read_f32(const Json& arguments, std::string_view command, std::string_view key) {
  const Json* value = protocol::find_member(arguments, key);
  if (value == nullptr) return Refusal{refusal_missing(command, key)};
  // Integers are converted to float with rounding, so 16777217 reads as 16777216.
  if (value->is_number_unsigned()) return static_cast<float>(value->get<std::uint64_t>());
  if (value->is_number_integer()) return static_cast<float>(value->get<std::int64_t>());
  if (value->is_number_float()) {
    // Beyond the float range a value becomes the infinity of its sign.
    return static_cast<float>(value->get<double>());
  }
  return Refusal{refusal_invalid_type(*value, "f32")};
}

}  // namespace glimbra::commands
