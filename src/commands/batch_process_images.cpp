#include "commands/batch_process_images.hpp"

namespace glimbra::commands {

// Interim: folder runs are not built yet and convert nothing.
BatchConversionResult batch_process_images(std::optional<std::uint32_t>, std::optional<std::uint32_t>,
                                           std::string, std::string, std::string, float, std::string) {
  return {};
}

}  // namespace glimbra::commands
