// Reads the values of an argument record from a command's JSON object, with
// the refusal texts that the page receives for a missing or ill-typed value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/command.hpp"

namespace glimbra::commands {

using protocol::Json;

// How a JSON value is described in refusal texts ("integer `5`", "map", ...).
std::string describe_json_value(const Json& value);
// The shortest decimal that reads back as `value`, as refusal texts write it.
std::string describe_double(double value);

// Each reader yields the value or the refusal message for `key`.
struct Refusal {
  std::string message;
};
template <class T>
using ReadResult = std::variant<T, Refusal>;

ReadResult<std::optional<std::uint32_t>> read_optional_u32(const Json& arguments, std::string_view key);
ReadResult<std::string> read_text(const Json& arguments, std::string_view command, std::string_view key);
ReadResult<float> read_f32(const Json& arguments, std::string_view command, std::string_view key);

}  // namespace glimbra::commands
