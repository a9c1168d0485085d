// What one conversion plans to spend, and the reservation that holds it.
//
// The plan is made when the decoder first charges the picture's samples to
// its budget (this is the budget's observer): the header has given the size
// and layout, and nothing of the picture is spent yet. From that and the
// request alone it reckons
// - the decode: the picture where it is made whole (every decoder but the
//   row decoders whose rows go straight into the resize or are dropped),
//   what the decoder has charged so far and a slack of rows for what it
//   charges later; a charge past the slack is taken as it comes, without
//   waiting;
// - the resize: its ring and bands while the rows come, or its bands beside
//   the whole picture, and its result (imaging/resample.hpp);
// - the writer's buffers and the file's bytes (imaging/encoder_memory.hpp).
// The steps overlap (on the row road the resize runs within the decode, and
// the writer runs once the ring is gone), so the reservation is the most
// that is held at any one time, and it shrinks as the steps end.
//
// A plan larger than the whole allowance answers at once with the text of
// the first step that does not fit. The decode's refuses the decoder its
// samples, and so answers the decoding text. The resize's memory text and
// the format's save text are given to the resizing sink, which answers them
// once the decode has succeeded, as its other texts (a decoding failure
// still outranks them); the conversion then reserves only the decode, and
// the rows are dropped as they come.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "commands/conversion_args.hpp"
#include "commands/memory_allowance.hpp"
#include "imaging/memory_budget.hpp"
#include "imaging/source_format.hpp"

namespace glimbra::commands {

class ConversionMemory final : public imaging::MemoryBudget::Observer {
 public:
  // `learned` is, for a second attempt, the level of charges that the first
  // one's decode was refused (refused_while_shared), planned from the start.
  ConversionMemory(MemoryAllowance& allowance, const ProcessImageArgs& args, imaging::SourceFormat source,
                   std::uint64_t learned = 0);

  std::optional<std::uint64_t> picture(std::uint32_t width, std::uint32_t height, imaging::SampleLayout layout,
                                       std::uint64_t charged) noexcept override;
  std::optional<std::uint64_t> more(std::uint64_t charged) noexcept override;

  // The resize's memory text or the format's save text when their steps do
  // not fit the allowance; nothing otherwise.
  std::optional<std::string_view> refusal() const { return refusal_; }

  // The decoder's working memory is gone (the decode ended), then the
  // resize's: their share goes back.
  void decode_ended() noexcept;
  void resize_ended() noexcept;

  // When the decode was refused a charge only because other conversions
  // held the allowance then: the level of charges it needed, for a second
  // attempt to plan from the start. 0 otherwise.
  std::uint64_t refused_while_shared() const { return refused_while_shared_; }

  // What the plan holds at most, for tests.
  std::uint64_t reserved() const { return reservation_ ? reservation_->bytes() : 0; }

 private:
  std::uint64_t most() const;

  MemoryAllowance& allowance_;
  const ProcessImageArgs& args_;
  imaging::SourceFormat source_;
  std::uint64_t learned_;
  std::optional<MemoryReservation> reservation_;
  std::optional<std::string_view> refusal_;
  std::uint64_t level_ = 0;  // the budget's charges that the decode's share covers
  // What each step holds at its height.
  std::uint64_t decode_ = 0, resize_ = 0, write_ = 0;
  std::uint64_t refused_while_shared_ = 0;
};

}  // namespace glimbra::commands
