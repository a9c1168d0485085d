// The folder run open to tests and benchmarks: the run itself on a given pool
// with a given single-image conversion.
#pragma once

#include <functional>
#include <stop_token>

#include "commands/conversion_args.hpp"
#include "commands/conversion_result.hpp"
#include "commands/worker_pool.hpp"

namespace glimbra::commands::internal {

using ImageConversion = std::function<ConversionResult(ProcessImageArgs)>;

// The command with its pool and its single-image conversion chosen by the
// caller; batch_process_images runs it on the shared pool with process_image.
BatchConversionResult run_batch(WorkerPool& pool, const ImageConversion& convert, BatchProcessImagesArgs args,
                                std::stop_token stop = {});

}  // namespace glimbra::commands::internal
