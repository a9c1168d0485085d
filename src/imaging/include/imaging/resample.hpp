// Crop, fit into a box and exact resize with the Lanczos3 filter.
//
// Each returns a new picture in the layout of its input and leaves the input
// as it was; nothing when the result's buffers cannot be had (a size product
// that overflows, or memory that is short). Beside the result, a resize holds
// a fixed band and at most a small multiple of the result's own size.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "imaging/image.hpp"

namespace glimbra::imaging {

std::optional<DecodedImage> crop(const DecodedImage& image, std::uint32_t x, std::uint32_t y,
                                 std::uint32_t width, std::uint32_t height);
std::optional<DecodedImage> fit_into_box(const DecodedImage& image, std::uint32_t box_width,
                                         std::uint32_t box_height);
// The size fit_into_box gives a width × height picture, without the picture.
std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t width, std::uint32_t height,
                                                    std::uint32_t box_width, std::uint32_t box_height);
std::optional<DecodedImage> resize_exact(const DecodedImage& image, std::uint32_t width,
                                         std::uint32_t height);

// resize_exact(crop(image, x, y, crop_width, crop_height), width, height) to
// the bit, reading the rectangle in place instead of copying it first.
std::optional<DecodedImage> resize_cropped(const DecodedImage& image, std::uint32_t x, std::uint32_t y,
                                           std::uint32_t crop_width, std::uint32_t crop_height,
                                           std::uint32_t width, std::uint32_t height);

}  // namespace glimbra::imaging
