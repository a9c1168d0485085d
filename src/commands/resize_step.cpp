/*
 * Plans and carries out the resize that sits between decoding and encoding. plan_resize turns a
 * mode and optional target sizes into a ResizePlan (Keep, Copy, or Resize with a crop rectangle
 * and an output size) or an error text, and run_resize applies a plan to a whole picture.
 * ResizingSink takes the decoder's output: it plans from the header's size and asks the refusal
 * callback in start, then sends rows to a streaming RowResize, a whole picture, or a single
 * scratch row once the conversion is refused. finish reports any held failure only after the
 * decode, or returns the streamed result or the planned resize of the whole picture.
 */
#include "commands/resize_step.hpp"

#include <cmath>
#include <tuple>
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
  // Casting a float at or above 2^32 to uint32 is undefined, so the cap is checked first; 99.9f
  // becomes 99.
  if (value > 4294967040.0f) return 4294967295u;
  return static_cast<std::uint32_t>(value);
}

// The smaller of two ratios, where a NaN yields to the other.
float smaller_ratio(float a, float b) {
  // A NaN comes from 0/0, when a source side and its requested size are both zero.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? a : b;
}

ResizeOutcome finished(std::optional<imaging::DecodedImage> image) {
  // No picture from clone or resize means its buffers could not be allocated.
  if (!image) return messages::kResizeOutOfMemory;
  return std::move(*image);
}

// The crop is the whole picture and the output keeps its size; x and y keep ResizePlan's defaults.
ResizePlan whole(std::uint32_t source_w, std::uint32_t source_h, ResizePlan::Kind kind) {
  ResizePlan plan;
  plan.kind = kind;
  plan.crop_width = plan.width = source_w;
  plan.crop_height = plan.height = source_h;
  return plan;
}

ResizePlan proportional(std::uint32_t source_width, std::uint32_t source_height,
                        std::optional<std::uint32_t> width, std::optional<std::uint32_t> height) {
  if (!width && !height) return whole(source_width, source_height, ResizePlan::Kind::Copy);
  const float source_w = static_cast<float>(source_width);
  const float source_h = static_cast<float>(source_height);
  std::uint32_t box_w = 0;
  std::uint32_t box_h = 0;
  if (width && height) {
    // A 4000×3000 source with an 800×800 box: the ratios are 0.2 and 0.267, s is 0.2, and the box
    // becomes 800×600.
    const float s =
        smaller_ratio(static_cast<float>(*width) / source_w, static_cast<float>(*height) / source_h);
    box_w = truncating_count(source_w * s);
    box_h = truncating_count(source_h * s);
  } else if (width) {
    // Width only: 4000×3000 with width 1000 gives rw 0.25 and a box of 1000×750.
    const float rw = static_cast<float>(*width) / source_w;
    box_w = *width;
    box_h = truncating_count(source_h * rw);
  } else {
    const float rh = static_cast<float>(*height) / source_h;
    box_w = truncating_count(source_w * rh);
    box_h = *height;
  }
  // A box of the picture's own size is a copy, not a resize.
  if (box_w == source_width && box_h == source_height) {
    return whole(source_width, source_height, ResizePlan::Kind::Copy);
  }
  ResizePlan plan = whole(source_width, source_height, ResizePlan::Kind::Resize);
  // The output size comes from imaging::fitted_size applied to the box; the crop stays the whole
  // source.
  std::tie(plan.width, plan.height) = imaging::fitted_size(source_width, source_height, box_w, box_h);
  return plan;
}

ResizePlan cover(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width,
                 std::uint32_t height) {
  const float source_w = static_cast<float>(source_width);
  const float source_h = static_cast<float>(source_height);
  const float aspect = source_w / source_h;
  const float target = static_cast<float>(width) / static_cast<float>(height);
  float crop_w = source_w;
  // When the source is no wider than the target, the full width is kept and the height is cut:
  // 3000×4000 to 1:1 crops 3000×3000 with y at 500.
  float crop_h = source_w / target;
  // A wider source keeps its full height: 4000×3000 to 1000×1000 crops 3000×3000 with x at 500 and
  // y at 0.
  if (aspect > target) {
    crop_w = target * source_h;
    crop_h = source_h;
  }
  // The left or top margin is the truncated half of the surplus; the other
  // margin takes the rest, fractions included.
  ResizePlan plan;
  plan.kind = ResizePlan::Kind::Resize;
  plan.x = truncating_count((source_w - crop_w) * 0.5f);
  plan.y = truncating_count((source_h - crop_h) * 0.5f);
  plan.crop_width = truncating_count(crop_w);
  plan.crop_height = truncating_count(crop_h);
  plan.width = width;
  plan.height = height;
  return plan;
}

}  // namespace

PlanOutcome plan_resize(std::uint32_t source_width, std::uint32_t source_height, std::string_view mode,
                        std::optional<std::uint32_t> width, std::optional<std::uint32_t> height) {
  // "none" hands the decoded picture on without a copy or any size check.
  if (mode == "none") return whole(source_width, source_height, ResizePlan::Kind::Keep);
  if (mode == "proportional") return proportional(source_width, source_height, width, height);
  if (mode == "cover") {
    // Cover needs both sides to fix the aspect, so one or none is an error, not a guess.
    if (!width || !height) return messages::kCoverNeedsSize;
    return cover(source_width, source_height, *width, *height);
  }
  return messages::kInvalidResizeMode;
}

ResizeOutcome run_resize(imaging::DecodedImage decoded, const ResizePlan& plan) {
  switch (plan.kind) {
    case ResizePlan::Kind::Keep: return decoded;
    // Copy makes a fresh buffer through clone; if it cannot be had, the answer is the resize's
    // out-of-memory text.
    case ResizePlan::Kind::Copy: return finished(decoded.clone());
    case ResizePlan::Kind::Resize:
      return finished(imaging::resize_cropped(decoded, plan.x, plan.y, plan.crop_width, plan.crop_height,
                                              plan.width, plan.height));
  }
  return messages::kResizeOutOfMemory;
}

ResizeOutcome resize_step(imaging::DecodedImage decoded, std::string_view mode,
                          std::optional<std::uint32_t> width, std::optional<std::uint32_t> height) {
  // The plan comes from the decoded picture's own size, as ResizingSink::decide does from the
  // header.
  const PlanOutcome plan = plan_resize(decoded.width, decoded.height, mode, width, height);
  if (const auto* failure = std::get_if<std::string_view>(&plan)) return *failure;
  return run_resize(std::move(decoded), std::get<ResizePlan>(plan));
}

ResizingSink::ResizingSink(std::string_view mode, std::optional<std::uint32_t> width,
                           std::optional<std::uint32_t> height, Refusal refusal)
    : mode_(mode), width_(width), height_(height), refusal_(std::move(refusal)) {}

std::optional<std::string_view> ResizingSink::decide(std::uint32_t width, std::uint32_t height,
                                                     imaging::SampleLayout layout) noexcept {
  try {
    // decide is noexcept, so any exception from planning or the refusal callback is answered below
    // as the resize's out-of-memory text.
    const PlanOutcome plan = plan_resize(width, height, mode_, width_, height_);
    if (const auto* failure = std::get_if<std::string_view>(&plan)) return *failure;
    plan_ = std::get<ResizePlan>(plan);
    // The callback sees the planned output size, not the source's, so writer limits and memory
    // checks apply to what will actually be encoded.
    if (refusal_) return refusal_(layout, plan_.width, plan_.height);
    return std::nullopt;
  } catch (...) {
    return messages::kResizeOutOfMemory;
  }
}

bool ResizingSink::start(std::uint32_t width, std::uint32_t height, imaging::SampleLayout layout) noexcept {
  // A refused conversion still lets the decode run to its end: one source row of scratch is
  // allocated, and start fails only if even that cannot be had.
  failure_ = decide(width, height, layout);
  const std::size_t row_bytes = std::size_t(width) * imaging::bytes_per_pixel(layout);
  if (failure_) {
    dropped_ = imaging::SampleBuffer::allocate(row_bytes);
    return dropped_.has_value();
  }
  if (plan_.kind == ResizePlan::Kind::Resize) {
    rows_ = imaging::RowResize::start(width, height, layout, plan_.x, plan_.y, plan_.crop_width, plan_.crop_height,
                                      plan_.width, plan_.height);
    if (rows_) return true;
    // Rows that were to be resized as they come, whose buffers could not be
    // had: the resize's failure, answered after the decode, rather than a
    // whole picture that no plan made room for.
    if (imaging::RowResize::takes(width, height, plan_.x, plan_.y, plan_.crop_width, plan_.crop_height, plan_.width,
                                  plan_.height)) {
      failure_ = messages::kResizeOutOfMemory;
      dropped_ = imaging::SampleBuffer::allocate(row_bytes);
      return dropped_.has_value();
    }
  }
  // Kept whole: for "none", a copy, and where the whole picture is the
  // resize's road.
  picture_ = imaging::DecodedImage::allocate(width, height, layout);
  return picture_.has_value();
}

std::byte* ResizingSink::row(std::uint32_t y) noexcept {
  // Rows go to the streaming resize first, then the whole picture, and otherwise to the scratch
  // row, which every y overwrites.
  if (rows_) return rows_->row(y);
  if (picture_) return picture_->row(y);
  return dropped_->data();
}

void ResizingSink::row_written(std::uint32_t y) noexcept {
  // Only the streaming resize needs to know that a row is complete.
  if (rows_) rows_->row_written(y);
}

// For decoders that hand over a whole image: the plan is made here from that image's size, and the
// image is dropped when it is refused.
void ResizingSink::picture(imaging::DecodedImage image) noexcept {
  failure_ = decide(image.width, image.height, image.layout);
  if (!failure_) picture_ = std::move(image);
}

ResizeOutcome ResizingSink::finish() {
  // A failure held since start or picture is answered only now, after the decode.
  if (failure_) return *failure_;
  if (rows_) {
    // The ring and the bands go before the writer needs its own memory.
    std::optional<imaging::DecodedImage> result = rows_->finish();
    rows_.reset();
    return finished(std::move(result));
  }
  // With no stored picture there is nothing to resize, and the answer is the out-of-memory text.
  if (!picture_) return messages::kResizeOutOfMemory;
  return run_resize(std::move(*picture_), plan_);
}

}  // namespace glimbra::commands
