#include "commands/write_output_image.hpp"
#include "commands/messages.hpp"
namespace glimbra::commands {
std::optional<std::string_view> write_output_image(const imaging::DecodedImage&, std::string_view,
                                                   const std::string&, float) {
  return messages::kUnsupportedFormat;
}
}  // namespace glimbra::commands
