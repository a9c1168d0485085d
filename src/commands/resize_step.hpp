// The resize step between decoding and encoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "imaging/image.hpp"

namespace glimbra::commands {

// The picture to encode, or the error text that ends the conversion.
using ResizeOutcome = std::variant<imaging::DecodedImage, std::string_view>;

// "none" hands `decoded` on as it is; "proportional" fits it into the box the
// sizes give (a copy when neither is given); "cover" crops it, centred, to the
// target's aspect and resizes it to exactly width × height. Any other mode
// text, "cover" without both sizes and buffers that cannot be had answer
// their texts from messages.hpp.
ResizeOutcome resize_step(imaging::DecodedImage decoded, std::string_view mode,
                          std::optional<std::uint32_t> width, std::optional<std::uint32_t> height);

}  // namespace glimbra::commands
