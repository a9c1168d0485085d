// The resize step between decoding and encoding.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "imaging/image.hpp"
#include "imaging/picture_sink.hpp"
#include "imaging/resample.hpp"

namespace glimbra::commands {

// The picture to encode, or the error text that ends the conversion.
using ResizeOutcome = std::variant<imaging::DecodedImage, std::string_view>;

// "none" hands `decoded` on as it is; "proportional" fits it into the box the
// sizes give (a copy when neither is given); "cover" crops it, centred, to the
// target's aspect and resizes it to exactly width × height. Any other mode
// text, "cover" without both sizes and buffers that cannot be had answer
// their texts from messages.hpp.
ResizeOutcome resize_step(imaging::DecodedImage decoded, std::string_view mode,
                          std::optional<std::uint32_t> width, std::optional<std::uint32_t> height);

// The same step in two halves: what it will make of a picture, decided from
// the picture's size alone (the mode's texts come from here), and the work.
// The size of the result is known before any of the work is done, so that a
// refusal it is bound to meet later can be answered first.
struct ResizePlan {
  enum class Kind { Keep, Copy, Resize };
  Kind kind = Kind::Keep;
  // Resize: the rectangle of the picture that is resized (the whole picture,
  // or the crop of "cover").
  std::uint32_t x = 0, y = 0, crop_width = 0, crop_height = 0;
  // The size of the picture to encode.
  std::uint32_t width = 0, height = 0;
};
using PlanOutcome = std::variant<ResizePlan, std::string_view>;

PlanOutcome plan_resize(std::uint32_t source_width, std::uint32_t source_height, std::string_view mode,
                        std::optional<std::uint32_t> width, std::optional<std::uint32_t> height);
ResizeOutcome run_resize(imaging::DecodedImage decoded, const ResizePlan& plan);

// Decoding and the resize step in one: the plan is made as soon as the
// decoder knows the picture's size, and a picture that arrives a row at a
// time is resized as its rows come, so that it is never held whole. Every
// text comes out as resize_step gives it, and only once the whole file has
// decoded: a file that fails part way answers the decoding text whatever its
// mode, and rows of a picture that will not be resized are read and dropped.
class ResizingSink final : public imaging::PictureSink {
 public:
  // A text that the picture's layout and planned size are bound to meet
  // after the resize (the writer's refusal), which then outranks it.
  using Refusal =
      std::function<std::optional<std::string_view>(imaging::SampleLayout, std::uint32_t, std::uint32_t)>;

  ResizingSink(std::string_view mode, std::optional<std::uint32_t> width, std::optional<std::uint32_t> height,
               Refusal refusal);

  bool start(std::uint32_t width, std::uint32_t height, imaging::SampleLayout layout) noexcept override;
  std::byte* row(std::uint32_t y) noexcept override;
  void row_written(std::uint32_t y) noexcept override;
  void picture(imaging::DecodedImage image) noexcept override;

  // Once the decoder has succeeded: the picture to encode, or the text.
  ResizeOutcome finish();

 private:
  // The plan for a picture of this size, or the text that ends the
  // conversion instead.
  std::optional<std::string_view> decide(std::uint32_t width, std::uint32_t height,
                                         imaging::SampleLayout layout) noexcept;

  std::string_view mode_;
  std::optional<std::uint32_t> width_, height_;
  Refusal refusal_;
  std::optional<std::string_view> failure_;
  ResizePlan plan_;
  std::unique_ptr<imaging::RowResize> rows_;      // resized as the rows come
  std::optional<imaging::DecodedImage> picture_;  // or kept whole for the step
  std::optional<imaging::SampleBuffer> dropped_;  // or read and dropped
};

}  // namespace glimbra::commands
