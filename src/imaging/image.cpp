#include "imaging/image.hpp"

#include <sys/mman.h>

#include <cmath>
#include <cstring>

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

std::uint64_t SampleBuffer::footprint(std::uint64_t size) {
  if (size == 0) return 0;
  const bool huge = size >= kHugePageThreshold;
  const std::uint64_t alignment = huge ? kHugePage : 64;
  // An aligned block carries up to its alignment in front and the
  // allocator's header, in whole pages once it is mapped on its own.
  constexpr std::uint64_t kSlack = 4096;
  const std::uint64_t most = UINT64_MAX - alignment - kSlack - kHugePage;
  if (size > most) return UINT64_MAX;
  const std::uint64_t reserved = huge ? (size + kHugePage - 1) / kHugePage * kHugePage : size;
  return reserved + alignment + kSlack;
}

namespace {

std::uint8_t from16(std::uint16_t v) { return static_cast<std::uint8_t>((v + 128u) / 257u); }

std::uint8_t from_float(float v) {
  if (!(v > 0.0f)) return 0;  // NaN and everything at or below 0
  if (v >= 1.0f) return 255;
  return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

template <class Sample, class Convert>
void spread(const DecodedImage& image, std::uint8_t* out, Convert convert) {
  const unsigned channels = channel_count(image.layout);
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  const Sample* in = image.samples.as<Sample>();
  for (std::size_t p = 0; p < pixels; ++p, in += channels, out += 4) {
    switch (channels) {
      case 1: out[0] = out[1] = out[2] = convert(in[0]); out[3] = 255; break;
      case 2: out[0] = out[1] = out[2] = convert(in[0]); out[3] = convert(in[1]); break;
      case 3: out[0] = convert(in[0]); out[1] = convert(in[1]); out[2] = convert(in[2]); out[3] = 255; break;
      default:
        out[0] = convert(in[0]); out[1] = convert(in[1]); out[2] = convert(in[2]); out[3] = convert(in[3]);
        break;
    }
  }
}

}  // namespace

std::optional<DecodedImage> to_rgba8(const DecodedImage& image) {
  auto rgba = DecodedImage::allocate(image.width, image.height, SampleLayout::Rgba8);
  if (!rgba || rgba->samples.size() == 0) return rgba;
  auto* out = rgba->samples.as<std::uint8_t>();
  switch (sample_type(image.layout)) {
    case SampleType::U8:
      if (image.layout == SampleLayout::Rgba8) {
        std::memcpy(out, image.samples.data(), image.samples.size());
      } else {
        spread<std::uint8_t>(image, out, [](std::uint8_t v) { return v; });
      }
      break;
    case SampleType::U16: spread<std::uint16_t>(image, out, from16); break;
    case SampleType::F32: spread<float>(image, out, from_float); break;
  }
  return rgba;
}

}  // namespace glimbra::imaging
