// Conversion of one image file: open, decode by extension, resize by mode,
// encode and write into the destination folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/conversion_result.hpp"

namespace glimbra::commands {

ConversionResult process_image(std::optional<std::uint32_t> width, std::optional<std::uint32_t> height,
                               std::string format, std::string input_path, std::string output_path,
                               float quality, std::string resize_mode);

}  // namespace glimbra::commands
