#include "imaging/resample.hpp"

namespace glimbra::imaging {

std::optional<DecodedImage> crop(const DecodedImage&, std::uint32_t, std::uint32_t, std::uint32_t,
                                 std::uint32_t) {
  return std::nullopt;
}
std::optional<DecodedImage> fit_into_box(const DecodedImage&, std::uint32_t, std::uint32_t) {
  return std::nullopt;
}
std::optional<DecodedImage> resize_exact(const DecodedImage&, std::uint32_t, std::uint32_t) {
  return std::nullopt;
}

}  // namespace glimbra::imaging
