#include "commands/process_image.hpp"
namespace glimbra::commands {
ConversionResult process_image(std::optional<std::uint32_t>, std::optional<std::uint32_t>, std::string,
                               std::string, std::string, float, std::string) {
  return ConversionResult::error("not built");
}
}  // namespace glimbra::commands
