// The picture in memory between decoding and encoding.
//
// Samples are packed rows, top to bottom, pixels left to right, channels of a
// pixel side by side in the order the layout names them; 16-bit and float
// samples in the machine's byte order. The buffer is not zero-filled when it
// is allocated: every producer writes every sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace glimbra::imaging {

enum class SampleLayout : std::uint8_t {
  Grey8,
  GreyAlpha8,
  Rgb8,
  Rgba8,
  Grey16,
  GreyAlpha16,
  Rgb16,
  Rgba16,
  RgbF32,
  RgbaF32,
};

enum class SampleType : std::uint8_t { U8, U16, F32 };

constexpr unsigned channel_count(SampleLayout layout) {
  switch (layout) {
    case SampleLayout::Grey8:
    case SampleLayout::Grey16: return 1;
    case SampleLayout::GreyAlpha8:
    case SampleLayout::GreyAlpha16: return 2;
    case SampleLayout::Rgb8:
    case SampleLayout::Rgb16:
    case SampleLayout::RgbF32: return 3;
    case SampleLayout::Rgba8:
    case SampleLayout::Rgba16:
    case SampleLayout::RgbaF32: return 4;
  }
  return 0;
}

constexpr SampleType sample_type(SampleLayout layout) {
  switch (layout) {
    case SampleLayout::Grey8:
    case SampleLayout::GreyAlpha8:
    case SampleLayout::Rgb8:
    case SampleLayout::Rgba8: return SampleType::U8;
    case SampleLayout::Grey16:
    case SampleLayout::GreyAlpha16:
    case SampleLayout::Rgb16:
    case SampleLayout::Rgba16: return SampleType::U16;
    case SampleLayout::RgbF32:
    case SampleLayout::RgbaF32: return SampleType::F32;
  }
  return SampleType::U8;
}

constexpr unsigned bytes_per_sample(SampleLayout layout) {
  switch (sample_type(layout)) {
    case SampleType::U8: return 1;
    case SampleType::U16: return 2;
    case SampleType::F32: return 4;
  }
  return 1;
}

constexpr unsigned bytes_per_pixel(SampleLayout layout) {
  return channel_count(layout) * bytes_per_sample(layout);
}

constexpr bool has_alpha(SampleLayout layout) {
  return layout == SampleLayout::GreyAlpha8 || layout == SampleLayout::Rgba8 ||
         layout == SampleLayout::GreyAlpha16 || layout == SampleLayout::Rgba16 ||
         layout == SampleLayout::RgbaF32;
}

// width × height × bytes per pixel, or nothing when the product does not fit
// in 64 bits (it never does for sizes that fit a real address space).
constexpr std::optional<std::uint64_t> sample_bytes(std::uint32_t width, std::uint32_t height,
                                                    SampleLayout layout) {
  const unsigned __int128 total =
      static_cast<unsigned __int128>(width) * height * bytes_per_pixel(layout);
  if (total > static_cast<unsigned __int128>(SIZE_MAX)) return std::nullopt;
  return static_cast<std::uint64_t>(total);
}

// A byte count of a plan made before anything is allocated, reckoned in 128
// bits (no sum or product of a few sizes overflows them): UINT64_MAX where
// it does not fit in 64, which no allowance can grant.
using WideBytes = unsigned __int128;
constexpr std::uint64_t saturated_bytes(WideBytes bytes) {
  return bytes > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(bytes);
}

// Frees what SampleBuffer::allocate obtained, with the alignment it used.
struct SampleBufferDelete {
  std::size_t alignment = 64;
  void operator()(std::byte* p) const { ::operator delete(p, std::align_val_t{alignment}); }
};

// Uninitialised bytes, 64-byte aligned so that any sample type and SIMD loads
// may address them.
class SampleBuffer {
 public:
  SampleBuffer() = default;

  // Nothing on allocation failure; never throws.
  static std::optional<SampleBuffer> allocate(std::size_t size);

  // At most the address space that allocate(size) takes, the allocator's
  // alignment slack included, for plans made before anything is allocated;
  // saturates rather than overflows.
  static std::uint64_t footprint(std::uint64_t size);

  SampleBuffer(SampleBuffer&& other) noexcept
      : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}
  SampleBuffer& operator=(SampleBuffer&& other) noexcept {
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  std::byte* data() { return bytes_.get(); }
  const std::byte* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }

  template <class T>
  T* as() { return reinterpret_cast<T*>(bytes_.get()); }
  template <class T>
  const T* as() const { return reinterpret_cast<const T*>(bytes_.get()); }

 private:
  std::unique_ptr<std::byte, SampleBufferDelete> bytes_;
  std::size_t size_ = 0;
};

struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  SampleLayout layout = SampleLayout::Rgba8;
  SampleBuffer samples;

  // A picture whose buffer holds width × height pixels of `layout`, samples
  // not yet written; nothing when the size overflows or memory is short.
  static std::optional<DecodedImage> allocate(std::uint32_t width, std::uint32_t height,
                                              SampleLayout layout) {
    const auto bytes = sample_bytes(width, height, layout);
    if (!bytes) return std::nullopt;
    auto buffer = SampleBuffer::allocate(static_cast<std::size_t>(*bytes));
    if (!buffer) return std::nullopt;
    return DecodedImage{width, height, layout, std::move(*buffer)};
  }

  std::size_t row_bytes() const { return static_cast<std::size_t>(width) * bytes_per_pixel(layout); }
  std::byte* row(std::uint32_t y) { return samples.data() + y * row_bytes(); }
  const std::byte* row(std::uint32_t y) const { return samples.data() + y * row_bytes(); }

  // A sample-for-sample copy; nothing when memory is short.
  std::optional<DecodedImage> clone() const {
    auto copy = allocate(width, height, layout);
    if (copy && samples.size() != 0) std::memcpy(copy->samples.data(), samples.data(), samples.size());
    return copy;
  }
};

// Any layout as 8-bit RGBA: grey spread to the three colours, missing alpha
// 255, 16-bit (v + 128) / 257, float clamped to 0..1, × 255, rounded half
// away from zero, NaN to 0. Nothing when memory is short.
std::optional<DecodedImage> to_rgba8(const DecodedImage& image);

}  // namespace glimbra::imaging
