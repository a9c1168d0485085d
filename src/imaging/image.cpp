#include "imaging/image.hpp"

#include <sys/mman.h>

namespace glimbra::imaging {

namespace {

// Pictures are large and written once from start to end. On this kind of
// machine a page fault costs several microseconds, so a 12-megapixel picture
// in 4 KiB pages spends tens of milliseconds faulting; in 2 MiB pages it
// spends almost none. Small buffers keep ordinary pages.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kHugePageThreshold = 4 * kHugePage;

}  // namespace

std::optional<SampleBuffer> SampleBuffer::allocate(std::size_t size) {
  SampleBuffer buffer;
  if (size == 0) return buffer;
  const bool huge = size >= kHugePageThreshold;
  const std::size_t alignment = huge ? kHugePage : 64;
  const std::size_t reserved = huge ? (size + kHugePage - 1) / kHugePage * kHugePage : size;
  if (reserved < size) return std::nullopt;
  auto* bytes = static_cast<std::byte*>(::operator new(reserved, std::align_val_t{alignment}, std::nothrow));
  if (bytes == nullptr) return std::nullopt;
  if (huge) ::madvise(bytes, reserved, MADV_HUGEPAGE);  // a hint; refusal changes nothing
  buffer.bytes_ = std::unique_ptr<std::byte, SampleBufferDelete>(bytes, SampleBufferDelete{alignment});
  buffer.size_ = size;
  return buffer;
}

}  // namespace glimbra::imaging
