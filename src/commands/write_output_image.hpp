// The last step of a conversion: choose the encoder by the format text, check
// that it accepts the picture, encode into memory, and only then put the file
// at `output_path` (imaging/output_file.hpp tells how an existing file is
// replaced). A refusal changes nothing at the destination.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "imaging/image.hpp"

namespace glimbra::commands {

// Nothing on success, else the error text.
std::optional<std::string_view> write_output_image(const imaging::DecodedImage& image,
                                                   std::string_view format,
                                                   const std::string& output_path, float quality);

}  // namespace glimbra::commands
