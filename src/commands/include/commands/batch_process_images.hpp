// Conversion of every regular file directly inside a folder, on the worker pool.
#pragma once

#include <stop_token>

#include "commands/conversion_args.hpp"
#include "commands/conversion_result.hpp"

namespace glimbra::commands {

// Once `stop` is requested the run takes no further entry: the conversions
// under way finish, and the answer lists what was converted.
BatchConversionResult batch_process_images(BatchProcessImagesArgs args, std::stop_token stop = {});

}  // namespace glimbra::commands
