// The decoding budget: what one decode may hold at most.
//
// A decoder charges the decoded samples as soon as the header has told it the
// size, before it reads a pixel, then charges whatever working memory of its
// own it can bound (line buffers, compressed file contents, library limits).
// Where a library allocates through the decoder (libpng, libjpeg), each
// allocation is charged as it is made and released when it is freed.
//
// That first charge of the samples is the one point every decoder passes
// between reading its header and allocating its picture, so whoever runs the
// decode may watch the budget there (an Observer): it learns the picture's
// size and layout while nothing of the picture is spent, and it may refuse
// the decode. From then on it is asked again whenever the charges would go
// past the level it allowed. The budget itself knows nothing of what the
// observer weighs.
#pragma once

#include <cstdint>
#include <optional>

#include "imaging/image.hpp"

namespace glimbra::imaging {

inline constexpr std::uint64_t kDecodeBudgetBytes = 536'870'912;

class MemoryBudget {
 public:
  class Observer {
   public:
    // Once, when the picture's samples have been charged: `charged` is all
    // the budget holds, the samples included. The answer is the level up to
    // which the charges may go before more() is asked, at least `charged`;
    // nothing refuses the decode, and the samples' charge with it.
    virtual std::optional<std::uint64_t> picture(std::uint32_t width, std::uint32_t height, SampleLayout layout,
                                                 std::uint64_t charged) noexcept = 0;
    // When a charge would take the budget to `charged`, past the level
    // allowed so far: the new level (at least `charged`), or nothing to
    // refuse that charge.
    virtual std::optional<std::uint64_t> more(std::uint64_t charged) noexcept = 0;

   protected:
    ~Observer() = default;
  };

  explicit MemoryBudget(std::uint64_t limit = kDecodeBudgetBytes, Observer* observer = nullptr)
      : limit_(limit), remaining_(limit), observer_(observer) {}

  // False, and nothing charged, when `bytes` is more than what remains or
  // than the observer lets the charges come to, and after the observer has
  // refused the picture.
  [[nodiscard]] bool charge(std::uint64_t bytes) {
    if (refused_ || bytes > remaining_) return false;
    const std::uint64_t charged = limit_ - remaining_ + bytes;
    if (level_ && charged > *level_) {
      const auto level = observer_->more(charged);
      if (!level) return false;
      level_ = level;
    }
    remaining_ -= bytes;
    return true;
  }

  // Charges width × height pixels of `layout`; false on overflow too. The
  // first call is the picture's, which the observer hears of.
  [[nodiscard]] bool charge_samples(std::uint32_t width, std::uint32_t height, SampleLayout layout) {
    const auto bytes = sample_bytes(width, height, layout);
    if (!bytes || !charge(*bytes)) return false;
    if (observer_ == nullptr || picture_seen_) return true;
    picture_seen_ = true;
    level_ = observer_->picture(width, height, layout, limit_ - remaining_);
    if (level_) return true;
    release(*bytes);
    refused_ = true;
    return false;
  }

  void release(std::uint64_t bytes) { remaining_ += bytes; }
  std::uint64_t remaining() const { return remaining_; }

 private:
  std::uint64_t limit_;
  std::uint64_t remaining_;
  Observer* observer_;
  bool picture_seen_ = false;
  bool refused_ = false;  // the observer refused the picture: nothing more is charged
  std::optional<std::uint64_t> level_;  // set once the observer has allowed the picture
};

}  // namespace glimbra::imaging
