// The last step of a conversion: choose the encoder by the format text, check
// that it accepts the picture, encode, and put the file at `output_path`.
// Nothing at the destination changes unless a complete file replaces it.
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
