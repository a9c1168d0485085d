// Crop, fit into a box and exact resize with the Lanczos3 filter.
//
// Each returns a new picture in the layout of its input and leaves the input
// as it was; nothing when the result's buffers cannot be had (a size product
// that overflows, or memory that is short). Beside the result, a resize holds
// a fixed band and at most a small multiple of the result's own size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// What resize_cropped (rows false) or a RowResize (rows true) with these
// arguments holds at most while it runs, its result included: a bound
// reckoned from the sizes alone, so that a caller can weigh it before any of
// it is spent. UINT64_MAX when the sizes cannot be had at all.
std::uint64_t resize_working_bytes(std::uint32_t source_width, std::uint32_t source_height, SampleLayout layout,
                                   std::uint32_t x, std::uint32_t y, std::uint32_t crop_width,
                                   std::uint32_t crop_height, std::uint32_t width, std::uint32_t height,
                                   bool rows);

// resize_cropped of a picture that arrives a row at a time, top to bottom,
// holding only the rows that the output rows still to be made need. Rows
// outside the crop are taken and dropped.
class RowResize {
 public:
  // Nothing when memory is short, and where the whole picture is the better
  // road: a crop or result without pixels, a crop of the result's own size,
  // no vector unit to run the passes.
  static std::unique_ptr<RowResize> start(std::uint32_t source_width, std::uint32_t source_height,
                                          SampleLayout layout, std::uint32_t x, std::uint32_t y,
                                          std::uint32_t crop_width, std::uint32_t crop_height,
                                          std::uint32_t width, std::uint32_t height);
  // Whether start() takes the rows of such a picture when memory allows;
  // false where the whole picture is the road.
  static bool takes(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t x, std::uint32_t y,
                    std::uint32_t crop_width, std::uint32_t crop_height, std::uint32_t width, std::uint32_t height);
  virtual ~RowResize() = default;

  // Where source row y goes: source_width pixels of the layout. Rows are
  // asked for and written in order, from 0.
  virtual std::byte* row(std::uint32_t y) = 0;
  virtual void row_written(std::uint32_t y) = 0;

  // The result, once the last row of the crop is written (nothing before);
  // asked for once.
  virtual std::optional<DecodedImage> finish() = 0;
};

}  // namespace glimbra::imaging
