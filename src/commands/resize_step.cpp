#include "commands/resize_step.hpp"

#include "commands/messages.hpp"

namespace glimbra::commands {

// Interim: the modes are recognised; resampling is not built yet.
ResizeOutcome resize_step(imaging::DecodedImage decoded, std::string_view mode,
                          std::optional<std::uint32_t> width, std::optional<std::uint32_t> height) {
  if (mode == "none") return decoded;
  if (mode == "proportional" && !width && !height) return decoded;
  if (mode == "proportional" || mode == "cover") return messages::kResizeOutOfMemory;
  return messages::kInvalidResizeMode;
}

}  // namespace glimbra::commands
