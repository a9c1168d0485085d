// The Lanczos3 kernel, the weights of a pass and the reference resize.
//
// The reference is the resize written out one output sample at a time,
// straight from the definition, so that the vector code has something to be
// held against. The fast form's weights (PassGeometry) stand beside the
// definition's (pass_weights) because they must agree to the bit: the first
// takes shortcuts the second does not, and a reader checks one against the
// other here.
#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <limits>
#include <type_traits>
#include <vector>

#include "imaging/resample_internal.hpp"

namespace glimbra::imaging::detail {

float lanczos3(float x) {
  if (!(std::fabs(x) < kLanczosSupport)) return 0.0f;
  const auto sinc = [](float t) {
    if (t == 0.0f) return 1.0f;
    const float a = kPi * t;
    return std::sin(a) / a;
  };
  return sinc(x) * sinc(x / 3.0f);
}

// Straight from the definition, without PassGeometry's shortcuts, so that
// the reference does not share the fast passes' weight code.
std::optional<PassWeights> pass_weights(std::uint32_t n, std::uint32_t m) {
  try {
    PassWeights pw;
    pw.first.assign(m, 0);
    pw.count.assign(m, 0);
    if (m == 0 || n == 0) return pw;

    // Shrinking widens the kernel by the shrink factor; enlarging keeps it
    // three source samples wide on each side.
    const float ratio = static_cast<float>(n) / static_cast<float>(m);
    const float scale = ratio >= 1.0f ? ratio : 1.0f;
    const float reach = kLanczosSupport * scale;
    const std::int64_t last = std::int64_t(n) - 1;
    for (std::uint32_t o = 0; o < m; ++o) {
      const float centre = (static_cast<float>(o) + 0.5f) * ratio;
      const std::int64_t first =
          std::clamp(static_cast<std::int64_t>(std::floor(centre - reach)), std::int64_t{0}, last);
      std::int64_t end = static_cast<std::int64_t>(std::ceil(centre + reach));
      if (end <= first) {
        end = first + 1;
      } else if (end > std::int64_t(n)) {
        end = n;
      }
      pw.first[o] = static_cast<std::uint32_t>(first);
      pw.count[o] = static_cast<std::uint32_t>(end - first);
      pw.stride = std::max(pw.stride, pw.count[o]);
    }

    if (static_cast<unsigned __int128>(m) * pw.stride > std::numeric_limits<std::size_t>::max() / sizeof(float)) {
      return std::nullopt;
    }
    pw.weights.assign(std::size_t(m) * pw.stride, 0.0f);
    for (std::uint32_t o = 0; o < m; ++o) {
      const float centre = (static_cast<float>(o) + 0.5f) * ratio;
      const float origin = centre - 0.5f;
      float* weights = pw.weights.data() + std::size_t(o) * pw.stride;
      float sum = 0.0f;
      for (std::uint32_t t = 0; t < pw.count[o]; ++t) {
        const float tap = static_cast<float>(pw.first[o] + t);
        weights[t] = lanczos3((tap - origin) / scale);
        sum = sum + weights[t];
      }
      for (std::uint32_t t = 0; t < pw.count[o]; ++t) weights[t] = weights[t] / sum;
    }
    return pw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

PassGeometry::Window PassGeometry::window(std::uint32_t o) const {
  if (n_ == 0) return {};
  const float centre = centre_of(o);
  const std::int64_t last = std::int64_t(n_) - 1;
  const std::int64_t first =
      std::clamp(static_cast<std::int64_t>(std::floor(centre - reach_)), std::int64_t{0}, last);
  std::int64_t end = static_cast<std::int64_t>(std::ceil(centre + reach_));
  if (end <= first) {
    end = first + 1;
  } else if (end > std::int64_t(n_)) {
    end = n_;
  }
  return {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end - first)};
}

// visit(t, K((tap − (centre − 0.5)) / scale)) for taps t0 .. t1 − 1. On a
// long window neighbouring taps often land on the same float argument (the
// tap itself, or the quotient, rounds alike), and then the kernel value just
// computed is the value: the sine is the costly part.
template <class Visit>
void PassGeometry::sweep(std::uint32_t o, Window window, std::uint32_t t0, std::uint32_t t1,
                         Visit visit) const {
  const float origin = centre_of(o) - 0.5f;
  std::uint32_t last_bits = 0;
  float last_raw = 0.0f;
  bool have_last = false;
  for (std::uint32_t t = t0; t < t1; ++t) {
    const float x = (static_cast<float>(window.first + t) - origin) / scale_;
    const auto bits = std::bit_cast<std::uint32_t>(x);
    if (!have_last || bits != last_bits) {
      last_raw = lanczos3(x);
      last_bits = bits;
      have_last = true;
    }
    visit(t, last_raw);
  }
}

float PassGeometry::normaliser(std::uint32_t o, Window window) const {
  float sum = 0.0f;
  sweep(o, window, 0, window.count, [&](std::uint32_t, float raw) { sum = sum + raw; });
  return sum;
}

void PassGeometry::weights(std::uint32_t o, Window window, float* out) const {
  float sum = 0.0f;
  sweep(o, window, 0, window.count, [&](std::uint32_t t, float raw) {
    out[t] = raw;
    sum = sum + raw;
  });
  for (std::uint32_t t = 0; t < window.count; ++t) out[t] = out[t] / sum;
}

void PassGeometry::weights(std::uint32_t o, Window window, float sum, std::uint32_t t0, std::uint32_t t1,
                           float* out) const {
  sweep(o, window, t0, t1, [&](std::uint32_t t, float raw) { out[t - t0] = raw / sum; });
}

// The forms the tests compare with pass_weights.
std::vector<float> fast_pass_weights(std::uint32_t n, std::uint32_t m, std::uint32_t o) {
  const PassGeometry geometry(n, m);
  const auto window = geometry.window(o);
  std::vector<float> weights(window.count);
  geometry.weights(o, window, weights.data());
  return weights;
}

std::vector<float> fast_pass_weights(std::uint32_t n, std::uint32_t m, std::uint32_t o, std::uint32_t t0,
                                     std::uint32_t t1) {
  const PassGeometry geometry(n, m);
  const auto window = geometry.window(o);
  t1 = std::min(t1, window.count);
  if (t0 >= t1) return {};
  std::vector<float> weights(t1 - t0);
  geometry.weights(o, window, geometry.normaliser(o, window), t0, t1, weights.data());
  return weights;
}

namespace {

// A value below 0 becomes 0 and one above the maximum the maximum; NaN
// compares false both ways and passes through.
float clamp_sample(float v, float max) {
  if (v < 0.0f) return 0.0f;
  if (v > max) return max;
  return v;
}

template <class T>
T stored_sample(float clamped) {
  if constexpr (std::is_same_v<T, float>) {
    return clamped;
  } else {
    return static_cast<T>(std::round(clamped));  // halves away from zero
  }
}

template <class T>
const T* source_row(const SourceView& image, std::uint32_t y) {
  return reinterpret_cast<const T*>(image.row(y));
}

template <class T>
void reference_passes(const SourceView& src, DecodedImage& dst, const PassWeights& vertical,
                      const PassWeights& horizontal, std::vector<float>& inter) {
  const unsigned channels = channel_count(src.layout);
  const float max = max_sample(src.layout);
  const std::size_t w = src.width;

  for (std::uint32_t o = 0; o < dst.height; ++o) {
    const float* weights = vertical.weights.data() + std::size_t(o) * vertical.stride;
    for (std::size_t x = 0; x < w; ++x) {
      for (unsigned lane = 0; lane < 4; ++lane) {
        float sum = 0.0f;
        for (std::uint32_t t = 0; t < vertical.count[o]; ++t) {
          const float sample =
              lane < channels
                  ? static_cast<float>(source_row<T>(src, vertical.first[o] + t)[x * channels + lane])
                  : max;
          sum = sum + weights[t] * sample;
        }
        inter[(std::size_t(o) * w + x) * 4 + lane] = sum;
      }
    }
  }

  for (std::uint32_t y = 0; y < dst.height; ++y) {
    T* out = reinterpret_cast<T*>(dst.row(y));
    for (std::uint32_t o = 0; o < dst.width; ++o) {
      const float* weights = horizontal.weights.data() + std::size_t(o) * horizontal.stride;
      for (unsigned c = 0; c < channels; ++c) {
        float sum = 0.0f;
        for (std::uint32_t t = 0; t < horizontal.count[o]; ++t) {
          sum = sum + weights[t] * inter[(std::size_t(y) * w + horizontal.first[o] + t) * 4 + c];
        }
        out[std::size_t(o) * channels + c] = stored_sample<T>(clamp_sample(sum, max));
      }
    }
  }
}

}  // namespace

bool reference_resample(const SourceView& src, DecodedImage& dst) {
  if (!sample_bytes(src.width, dst.height, SampleLayout::RgbaF32)) return false;
  auto vertical = pass_weights(src.height, dst.height);
  auto horizontal = pass_weights(src.width, dst.width);
  if (!vertical || !horizontal) return false;
  try {
    std::vector<float> inter(std::size_t(src.width) * dst.height * 4);
    switch (sample_type(src.layout)) {
      case SampleType::U8: reference_passes<std::uint8_t>(src, dst, *vertical, *horizontal, inter); break;
      case SampleType::U16: reference_passes<std::uint16_t>(src, dst, *vertical, *horizontal, inter); break;
      case SampleType::F32: reference_passes<float>(src, dst, *vertical, *horizontal, inter); break;
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace glimbra::imaging::detail
