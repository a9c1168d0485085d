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

// The same step in two halves: what it will make of a picture, decided from
// the picture's size alone (the mode's texts come from here), and the work.
// The size of the result is known before any of the work is done, so that a
// refusal it is bound to meet later can be answered first.
struct ResizePlan {
  enum class Kind { Keep, Copy, Resize };
  Kind kind = Kind::Keep;
  // Resize: the rectangle of the picture that is resized (the whole picture,
  // or the crop of "cover").
  std::uint32_t x = 0, y = 0, crop_width = 0, crop_height = 0;
  // The size of the picture to encode.
  std::uint32_t width = 0, height = 0;
};
using PlanOutcome = std::variant<ResizePlan, std::string_view>;

PlanOutcome plan_resize(std::uint32_t source_width, std::uint32_t source_height, std::string_view mode,
                        std::optional<std::uint32_t> width, std::optional<std::uint32_t> height);
ResizeOutcome run_resize(imaging::DecodedImage decoded, const ResizePlan& plan);

}  // namespace glimbra::commands
