// The decoding budget: what one decode may hold at most.
//
// A decoder charges the decoded samples as soon as the header has told it the
// size, before it reads a pixel, then charges whatever working memory of its
// own it can bound (line buffers, compressed file contents, library limits).
// Where a library allocates through the decoder (libpng, libjpeg), each
// allocation is charged as it is made and released when it is freed.
#pragma once

#include <cstdint>
#include <optional>

#include "imaging/image.hpp"

namespace glimbra::imaging {

inline constexpr std::uint64_t kDecodeBudgetBytes = 536'870'912;

class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t limit = kDecodeBudgetBytes) : remaining_(limit) {}

  // False, and nothing charged, when `bytes` is more than what remains.
  [[nodiscard]] bool charge(std::uint64_t bytes) {
    if (bytes > remaining_) return false;
    remaining_ -= bytes;
    return true;
  }

  // Charges width × height pixels of `layout`; false on overflow too.
  [[nodiscard]] bool charge_samples(std::uint32_t width, std::uint32_t height, SampleLayout layout) {
    const auto bytes = sample_bytes(width, height, layout);
    return bytes && charge(*bytes);
  }

  void release(std::uint64_t bytes) { remaining_ += bytes; }
  std::uint64_t remaining() const { return remaining_; }

 private:
  std::uint64_t remaining_;
};

}  // namespace glimbra::imaging
