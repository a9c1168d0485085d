#include "commands/resize_step.hpp"

#include <cmath>
#include <utility>

#include "commands/messages.hpp"
#include "imaging/resample.hpp"

namespace glimbra::commands {
namespace {

// A float result of the box or crop arithmetic as a pixel count: NaN and
// negatives give 0, anything beyond the largest float below 2^32 saturates,
// the rest is truncated toward zero.
std::uint32_t truncating_count(float value) {
  if (std::isnan(value) || value < 0.0f) return 0;
  if (value > 4294967040.0f) return 4294967295u;
  return static_cast<std::uint32_t>(value);
}

// The smaller of two ratios, where a NaN yields to the other.
float smaller_ratio(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? a : b;
}

ResizeOutcome finished(std::optional<imaging::DecodedImage> image) {
  if (!image) return messages::kResizeOutOfMemory;
  return std::move(*image);
}

ResizeOutcome proportional(const imaging::DecodedImage& decoded, std::optional<std::uint32_t> width,
                           std::optional<std::uint32_t> height) {
  if (!width && !height) return finished(decoded.clone());
  const float source_w = static_cast<float>(decoded.width);
  const float source_h = static_cast<float>(decoded.height);
  std::uint32_t box_w = 0;
  std::uint32_t box_h = 0;
  if (width && height) {
    const float s =
        smaller_ratio(static_cast<float>(*width) / source_w, static_cast<float>(*height) / source_h);
    box_w = truncating_count(source_w * s);
    box_h = truncating_count(source_h * s);
  } else if (width) {
    const float rw = static_cast<float>(*width) / source_w;
    box_w = *width;
    box_h = truncating_count(source_h * rw);
  } else {
    const float rh = static_cast<float>(*height) / source_h;
    box_w = truncating_count(source_w * rh);
    box_h = *height;
  }
  return finished(imaging::fit_into_box(decoded, box_w, box_h));
}

ResizeOutcome cover(const imaging::DecodedImage& decoded, std::uint32_t width, std::uint32_t height) {
  const float source_w = static_cast<float>(decoded.width);
  const float source_h = static_cast<float>(decoded.height);
  const float aspect = source_w / source_h;
  const float target = static_cast<float>(width) / static_cast<float>(height);
  float crop_w = source_w;
  float crop_h = source_w / target;
  if (aspect > target) {
    crop_w = target * source_h;
    crop_h = source_h;
  }
  // The left or top margin is the truncated half of the surplus; the other
  // margin takes the rest, fractions included.
  const std::uint32_t x = truncating_count((source_w - crop_w) * 0.5f);
  const std::uint32_t y = truncating_count((source_h - crop_h) * 0.5f);
  return finished(imaging::resize_cropped(decoded, x, y, truncating_count(crop_w), truncating_count(crop_h),
                                          width, height));
}

}  // namespace

ResizeOutcome resize_step(imaging::DecodedImage decoded, std::string_view mode,
                          std::optional<std::uint32_t> width, std::optional<std::uint32_t> height) {
  if (mode == "none") return decoded;
  if (mode == "proportional") return proportional(decoded, width, height);
  if (mode == "cover") {
    if (!width || !height) return messages::kCoverNeedsSize;
    return cover(decoded, *width, *height);
  }
  return messages::kInvalidResizeMode;
}

}  // namespace glimbra::commands
