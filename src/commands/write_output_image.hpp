// The last step of a conversion: choose the encoder by the format text, check
// that it accepts the picture, encode, and put the file at `output_path`.
// Nothing at the destination changes unless a complete file replaces it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "imaging/image.hpp"

namespace glimbra::commands {

// Nothing on success, else the error text. Never throws: memory that cannot
// be had while encoding or writing answers the format's save text.
std::optional<std::string_view> write_output_image(const imaging::DecodedImage& image,
                                                   std::string_view format,
                                                   const std::string& output_path, float quality);

// The text with which writing `format` fails when it fails for want of
// memory: the format's save text, or the unsupported-format text.
std::string_view write_failure_text(std::string_view format);

}  // namespace glimbra::commands
