// Conversion of every regular file directly inside a folder, on the worker pool.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "commands/conversion_result.hpp"

namespace glimbra::commands {

// Once `stop` is requested the run takes no further entry: the conversions
// under way finish, and the answer lists what was converted.
BatchConversionResult batch_process_images(std::optional<std::uint32_t> width,
                                           std::optional<std::uint32_t> height, std::string format,
                                           std::string input_dir, std::string output_dir, float quality,
                                           std::string resize_mode, std::stop_token stop = {});

}  // namespace glimbra::commands
