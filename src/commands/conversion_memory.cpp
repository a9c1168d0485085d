#include "commands/conversion_memory.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "commands/messages.hpp"
#include "commands/resize_step.hpp"
#include "commands/write_output_image.hpp"
#include "imaging/image.hpp"
#include "imaging/resample.hpp"

namespace glimbra::commands {
namespace {

using imaging::WideBytes;

std::uint64_t sum(std::uint64_t a, std::uint64_t b) { return imaging::saturated_bytes(WideBytes{a} + b); }
std::uint64_t product(std::uint64_t a, std::uint64_t b) { return imaging::saturated_bytes(WideBytes{a} * b); }

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Beside the charges a decoder has made when the picture is charged, what it
// may go on to charge without asking for more: its line buffers and a
// library's state, which a few hundred rows cover for every decoder here.
// What goes past this is taken from the allowance as it is charged.
constexpr std::uint64_t kSlackRows = 256;
constexpr std::uint64_t kSlackFixed = kMiB;
// Each charge past the planned level asks for this much more at once, so
// that a decoder's many small charges take the allowance's lock rarely.
constexpr std::uint64_t kGrowthStep = kMiB;

// Which decoders hand their rows to the resizing sink as they come, so that
// the picture is not made whole when the resize takes them or when nothing
// after the decode will run (the rows are dropped then).
enum class Rows {
  Always,  // JPEG, farbfeld and QOI, whatever the file
  Maybe,   // PNG, unless it is interlaced: planned as a whole picture, and as rows too
  Never,
};

Rows rows_of(imaging::SourceFormat source) {
  switch (source) {
    case imaging::SourceFormat::Jpeg:
    case imaging::SourceFormat::Farbfeld:
    case imaging::SourceFormat::Qoi: return Rows::Always;
    case imaging::SourceFormat::Png: return Rows::Maybe;
    default: return Rows::Never;
  }
}

}  // namespace

ConversionMemory::ConversionMemory(MemoryAllowance& allowance, const ProcessImageArgs& args,
                                   imaging::SourceFormat source, std::uint64_t learned)
    : allowance_(allowance), args_(args), source_(source), learned_(learned) {}

std::uint64_t ConversionMemory::most() const { return std::max({decode_, resize_, write_}); }

std::optional<std::uint64_t> ConversionMemory::picture(std::uint32_t width, std::uint32_t height,
                                                       imaging::SampleLayout layout, std::uint64_t charged) noexcept {
  try {
    const std::uint64_t samples = *imaging::sample_bytes(width, height, layout);
    const std::uint64_t row = std::uint64_t{width} * imaging::bytes_per_pixel(layout);
    const std::uint64_t slack = sum(product(std::min<std::uint64_t>(height, kSlackRows), row), kSlackFixed);
    const std::uint64_t level = std::max(sum(charged, slack), learned_);
    const std::uint64_t working = level - samples;

    // What the steps after the decode will do, as the resizing sink decides
    // it: nothing of theirs runs when the mode or the writer refuses.
    const PlanOutcome planned = plan_resize(width, height, args_.resize_mode, args_.width, args_.height);
    const ResizePlan* plan = std::get_if<ResizePlan>(&planned);
    if (plan && refusal_before_writing(args_.format, layout, plan->width, plan->height, args_.quality)) {
      plan = nullptr;
    }
    const Rows decoder = rows_of(source_);
    const bool takes = plan && plan->kind == ResizePlan::Kind::Resize &&
                       imaging::RowResize::takes(width, height, plan->x, plan->y, plan->crop_width,
                                                 plan->crop_height, plan->width, plan->height);
    // The decode's own part: its charges, and the whole picture unless the
    // rows are certain to go elsewhere (the ring, or dropped when nothing
    // follows).
    const auto decode_alone = [&](bool followed) {
      const bool whole = decoder != Rows::Always || (followed && !takes);
      return sum(whole ? samples : 0, working);
    };
    if (decode_alone(plan != nullptr) > allowance_.size()) return std::nullopt;

    if (plan) {
      const auto bound = [&](bool in_rows) {
        return imaging::resize_working_bytes(width, height, layout, plan->x, plan->y, plan->crop_width,
                                             plan->crop_height, plan->width, plan->height, in_rows);
      };
      const std::uint64_t ring = takes && decoder != Rows::Never ? bound(true) : 0;
      decode_ = sum(decode_alone(true), ring);
      std::uint64_t written = samples;
      switch (plan->kind) {
        case ResizePlan::Kind::Keep: resize_ = samples; break;
        case ResizePlan::Kind::Copy: resize_ = sum(samples, samples); break;
        case ResizePlan::Kind::Resize:
          resize_ = takes && decoder == Rows::Always ? ring : std::max(ring, sum(samples, bound(false)));
          written = imaging::sample_bytes(plan->width, plan->height, layout).value_or(UINT64_MAX);
          break;
      }
      write_ = sum(written, encoding_bytes(args_.format, layout, plan->width, plan->height));
      if (std::max(decode_, resize_) > allowance_.size()) {
        refusal_ = messages::kResizeOutOfMemory;
      } else if (write_ > allowance_.size()) {
        refusal_ = write_failure_text(args_.format);
      }
    }
    if (!plan || refusal_) {
      decode_ = decode_alone(false);
      resize_ = write_ = 0;
    }

    auto reserved = allowance_.reserve(most());
    if (!reserved) return std::nullopt;
    reservation_.emplace(std::move(*reserved));
    level_ = level;
    return level;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::uint64_t> ConversionMemory::more(std::uint64_t charged) noexcept {
  if (!reservation_ || charged <= level_) return level_;
  const std::uint64_t level = sum(charged, kGrowthStep);
  const std::uint64_t grown = sum(decode_, level - level_);
  const std::uint64_t needed = std::max({grown, resize_, write_});
  if (needed > allowance_.size()) return std::nullopt;
  if (!reservation_->grow_to(needed)) {
    refused_while_shared_ = level;
    return std::nullopt;
  }
  decode_ = grown;
  level_ = level;
  return level;
}

void ConversionMemory::decode_ended() noexcept {
  decode_ = 0;
  if (reservation_) reservation_->shrink_to(most());
}

void ConversionMemory::resize_ended() noexcept {
  decode_ = resize_ = 0;
  if (reservation_) reservation_->shrink_to(most());
}

}  // namespace glimbra::commands
