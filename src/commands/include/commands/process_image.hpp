// Conversion of one image file: open, decode by extension, resize by mode,
// encode and write into the destination folder.
#pragma once

#include "commands/conversion_args.hpp"
#include "commands/conversion_result.hpp"

namespace glimbra::commands {

// Synchronous; on success the result carries the path it wrote.
ConversionResult process_image(ProcessImageArgs args);

}  // namespace glimbra::commands
