// Conversion of every regular file directly inside a folder, on the worker pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/conversion_result.hpp"

namespace glimbra::commands {

BatchConversionResult batch_process_images(std::optional<std::uint32_t> width,
                                           std::optional<std::uint32_t> height, std::string format,
                                           std::string input_dir, std::string output_dir, float quality,
                                           std::string resize_mode);

}  // namespace glimbra::commands
