// Conversion of one image file: open, decode by extension, resize by mode,
// encode and write into the destination folder.
#pragma once

#include "commands/conversion_args.hpp"
#include "commands/conversion_result.hpp"
#include "commands/memory_allowance.hpp"

namespace glimbra::commands {

// Synchronous; on success the result carries the path it wrote. The memory
// it plans to spend is reserved from the process's allowance before any of
// it is spent, waiting while other conversions hold what it needs
// (conversion_memory.hpp).
ConversionResult process_image(ProcessImageArgs args);

// The same within another allowance (folder runs pass the process's, tests
// their own).
ConversionResult process_image_within(ProcessImageArgs args, MemoryAllowance& allowance);

}  // namespace glimbra::commands
