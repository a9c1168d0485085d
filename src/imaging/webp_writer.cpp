#include "imaging/webp_writer.hpp"
#include <webp/encode.h>
namespace glimbra::imaging {
WebPBytes::~WebPBytes() { WebPFree(data_); }
std::optional<WebPBytes> encode_webp(const DecodedImage&, float) { return std::nullopt; }
std::optional<DecodedImage> to_rgba8(const DecodedImage&) { return std::nullopt; }
}  // namespace glimbra::imaging
