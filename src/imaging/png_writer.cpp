#include "imaging/png_writer.hpp"
namespace glimbra::imaging {
bool png_accepts(const DecodedImage&) { return false; }
bool write_png(const DecodedImage&, ByteSink&) { return false; }
std::optional<std::vector<std::uint8_t>> png_filter_choices(const DecodedImage&) { return std::nullopt; }
}  // namespace glimbra::imaging
