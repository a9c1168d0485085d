// Crop, fit into a box and an exact, separable Lanczos3 resize.
//
// The resize runs two one-dimensional passes: along the height from the
// source into an intermediate of W × new-height pixels of four float lanes,
// then along the width into the result. Lanes that a layout does not use hold
// its maximum sample and never reach the result. Colours are not
// premultiplied by alpha: alpha is just another lane with the same weights.
//
// Bit-exactness: every output sample is Σ weight × sample formed from 0.0f in
// tap order, each product rounded to float before it is added. The SSE2 code
// vectorises across pixels and lanes only, never across taps, so each lane
// sees exactly the scalar sequence of operations; resize_exact_reference is
// that scalar sequence written out, and the tests hold the two together.
#include "imaging/resample.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <type_traits>

#include "imaging/resample_kernel.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#define GLIMBRA_RESAMPLE_SSE2 1
#endif

namespace glimbra::imaging {
namespace {

using detail::PassWeights;

float max_sample(SampleLayout layout) {
  switch (sample_type(layout)) {
    case SampleType::U8: return 255.0f;
    case SampleType::U16: return 65535.0f;
    case SampleType::F32: return 1.0f;
  }
  return 1.0f;
}

// Overcommitting kernels hand out address space that cannot be backed, and
// the process is killed when it is touched. A request beyond the machine's
// physical memory can never be met, so it is refused before it is made.
bool affordable(std::uint64_t bytes) {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return true;
  return bytes / static_cast<std::uint64_t>(page_size) <= static_cast<std::uint64_t>(pages);
}

std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
  if (a > std::numeric_limits<std::uint64_t>::max() - b) return std::nullopt;
  return a + b;
}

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
const T* source_row(const DecodedImage& image, std::uint32_t y) {
  return reinterpret_cast<const T*>(image.row(y));
}

// ---------------------------------------------------------------------------
// Reference: one output sample at a time.

template <class T>
void reference_passes(const DecodedImage& src, DecodedImage& dst, const PassWeights& vertical,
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
              lane < channels ? static_cast<float>(source_row<T>(src, vertical.first[o] + t)[x * channels + lane])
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

// What both forms share before any filtering: the copy for an unchanged
// size, the size checks, and pictures that need no arithmetic at all. Sets
// `done` when the answer is final.
std::optional<DecodedImage> prepare_result(const DecodedImage& image, std::uint32_t width,
                                           std::uint32_t height, bool& done) {
  done = true;
  if (width == image.width && height == image.height) return image.clone();
  const auto inter_bytes = sample_bytes(image.width, height, SampleLayout::RgbaF32);
  const auto out_bytes = sample_bytes(width, height, image.layout);
  if (!inter_bytes || !out_bytes) return std::nullopt;
  const auto total = checked_add(*inter_bytes, *out_bytes);
  if (!total || !affordable(*total)) return std::nullopt;
  auto result = DecodedImage::allocate(width, height, image.layout);
  if (!result || result->samples.size() == 0) return result;
  if (image.width == 0 || image.height == 0) {
    // No source samples along an axis: that pass has no taps and yields 0,
    // and the other pass only ever sums zeros.
    std::memset(result->samples.data(), 0, result->samples.size());
    return result;
  }
  done = false;
  return result;
}

// ---------------------------------------------------------------------------
// Fast passes.

#if defined(GLIMBRA_RESAMPLE_SSE2)

// 32 consecutive samples as eight vectors of four floats.
inline void load32(const std::uint8_t* p, __m128 v[8]) {
  const __m128i zero = _mm_setzero_si128();
  for (int half = 0; half < 2; ++half) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * half));
    const __m128i lo = _mm_unpacklo_epi8(bytes, zero);
    const __m128i hi = _mm_unpackhi_epi8(bytes, zero);
    v[4 * half + 0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero));
    v[4 * half + 1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero));
    v[4 * half + 2] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero));
    v[4 * half + 3] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero));
  }
}

inline void load32(const std::uint16_t* p, __m128 v[8]) {
  const __m128i zero = _mm_setzero_si128();
  for (int q = 0; q < 4; ++q) {
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * q));
    v[2 * q + 0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero));
    v[2 * q + 1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(words, zero));
  }
}

inline void load32(const float* p, __m128 v[8]) {
  for (int j = 0; j < 8; ++j) v[j] = _mm_loadu_ps(p + 4 * j);
}

// out[k] = Σ_t weights[t] × row(first + t)[k] for every sample k of a row,
// the samples of 32 columns at a time held in registers across all taps so
// that the sums never travel through memory.
template <class T>
void vertical_line(const DecodedImage& src, std::uint32_t first, std::uint32_t count, const float* weights,
                   float* out) {
  const std::size_t samples = std::size_t(src.width) * channel_count(src.layout);
  const std::size_t stride = src.row_bytes();
  const std::byte* base = src.row(first);
  std::size_t k = 0;
  for (; k + 32 <= samples; k += 32) {
    __m128 sum[8];
    for (auto& s : sum) s = _mm_setzero_ps();
    const std::byte* row = base;
    for (std::uint32_t t = 0; t < count; ++t, row += stride) {
      __m128 v[8];
      load32(reinterpret_cast<const T*>(row) + k, v);
      const __m128 w = _mm_set1_ps(weights[t]);
      for (int j = 0; j < 8; ++j) sum[j] = _mm_add_ps(sum[j], _mm_mul_ps(w, v[j]));
    }
    for (int j = 0; j < 8; ++j) _mm_storeu_ps(out + k + 4 * j, sum[j]);
  }
  for (; k < samples; ++k) {
    float sum = 0.0f;
    const std::byte* row = base;
    for (std::uint32_t t = 0; t < count; ++t, row += stride) {
      sum = sum + weights[t] * static_cast<float>(reinterpret_cast<const T*>(row)[k]);
    }
    out[k] = sum;
  }
}

template <class T, unsigned C>
inline void store_pixel(T* out, __m128 sum, __m128 max) {
  // MAXPS and MINPS return their second operand when either is NaN, so a
  // NaN sum survives the clamp, as it does in clamp_sample.
  const __m128 v = _mm_min_ps(max, _mm_max_ps(_mm_setzero_ps(), sum));
  if constexpr (std::is_same_v<T, float>) {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    std::memcpy(out, lanes, C * sizeof(float));
  } else {
    // Round half away from zero for v ≥ 0: truncate, then add one when the
    // fraction (exact in float) is at least one half.
    __m128i whole = _mm_cvttps_epi32(v);
    const __m128 fraction = _mm_sub_ps(v, _mm_cvtepi32_ps(whole));
    whole = _mm_sub_epi32(whole, _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f))));
    alignas(16) std::int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), whole);
    for (unsigned c = 0; c < C; ++c) out[c] = static_cast<T>(lanes[c]);
  }
}

// R intermediate rows at once with the same weights: R independent sums per
// tap keep the adder busy instead of waiting on one chain.
template <class T, unsigned C, int R>
void horizontal_lines(const float* const* rows, T* const* outs, const PassWeights& pw, std::uint32_t width,
                      __m128 max) {
  for (std::uint32_t o = 0; o < width; ++o) {
    const float* weights = pw.weights.data() + std::size_t(o) * pw.stride;
    const std::size_t first = std::size_t(pw.first[o]) * 4;
    __m128 sum[R];
    for (auto& s : sum) s = _mm_setzero_ps();
    for (std::uint32_t t = 0; t < pw.count[o]; ++t) {
      const __m128 w = _mm_set1_ps(weights[t]);
      const std::size_t at = first + std::size_t(t) * 4;
      for (int r = 0; r < R; ++r) sum[r] = _mm_add_ps(sum[r], _mm_mul_ps(w, _mm_load_ps(rows[r] + at)));
    }
    for (int r = 0; r < R; ++r) store_pixel<T, C>(outs[r] + std::size_t(o) * C, sum[r], max);
  }
}

template <class T, unsigned C>
bool fast_passes(const DecodedImage& src, DecodedImage& dst, const PassWeights& vertical,
                 const PassWeights& horizontal) {
  const std::size_t w = src.width;
  auto inter = SampleBuffer::allocate(w * dst.height * 16);
  std::optional<SampleBuffer> flat;
  if constexpr (C != 4) {
    flat = SampleBuffer::allocate(w * C * sizeof(float));
    if (!flat) return false;
  }
  if (!inter) return false;
  const float max = max_sample(src.layout);

  for (std::uint32_t o = 0; o < dst.height; ++o) {
    float* line = inter->as<float>() + std::size_t(o) * w * 4;
    const float* weights = vertical.weights.data() + std::size_t(o) * vertical.stride;
    if constexpr (C == 4) {
      vertical_line<T>(src, vertical.first[o], vertical.count[o], weights, line);
    } else {
      const float* packed = flat->as<float>();
      vertical_line<T>(src, vertical.first[o], vertical.count[o], weights, flat->as<float>());
      for (std::size_t x = 0; x < w; ++x) {
        for (unsigned c = 0; c < 4; ++c) line[x * 4 + c] = c < C ? packed[x * C + c] : max;
      }
    }
  }

  const __m128 max4 = _mm_set1_ps(max);
  const float* inter_rows = inter->as<float>();
  std::uint32_t y = 0;
  for (; y + 4 <= dst.height; y += 4) {
    const float* rows[4];
    T* outs[4];
    for (int r = 0; r < 4; ++r) {
      rows[r] = inter_rows + std::size_t(y + r) * w * 4;
      outs[r] = reinterpret_cast<T*>(dst.row(y + r));
    }
    horizontal_lines<T, C, 4>(rows, outs, horizontal, dst.width, max4);
  }
  for (; y < dst.height; ++y) {
    const float* rows[1] = {inter_rows + std::size_t(y) * w * 4};
    T* outs[1] = {reinterpret_cast<T*>(dst.row(y))};
    horizontal_lines<T, C, 1>(rows, outs, horizontal, dst.width, max4);
  }
  return true;
}

bool run_fast_passes(const DecodedImage& src, DecodedImage& dst, const PassWeights& vertical,
                     const PassWeights& horizontal) {
  switch (src.layout) {
    case SampleLayout::Grey8: return fast_passes<std::uint8_t, 1>(src, dst, vertical, horizontal);
    case SampleLayout::GreyAlpha8: return fast_passes<std::uint8_t, 2>(src, dst, vertical, horizontal);
    case SampleLayout::Rgb8: return fast_passes<std::uint8_t, 3>(src, dst, vertical, horizontal);
    case SampleLayout::Rgba8: return fast_passes<std::uint8_t, 4>(src, dst, vertical, horizontal);
    case SampleLayout::Grey16: return fast_passes<std::uint16_t, 1>(src, dst, vertical, horizontal);
    case SampleLayout::GreyAlpha16: return fast_passes<std::uint16_t, 2>(src, dst, vertical, horizontal);
    case SampleLayout::Rgb16: return fast_passes<std::uint16_t, 3>(src, dst, vertical, horizontal);
    case SampleLayout::Rgba16: return fast_passes<std::uint16_t, 4>(src, dst, vertical, horizontal);
    case SampleLayout::RgbF32: return fast_passes<float, 3>(src, dst, vertical, horizontal);
    case SampleLayout::RgbaF32: return fast_passes<float, 4>(src, dst, vertical, horizontal);
  }
  return false;
}

#endif  // GLIMBRA_RESAMPLE_SSE2

// The nearest whole count, halves away from zero; NaN or negative gives 0,
// and a count beyond 32 bits the largest one.
std::uint32_t rounded_count(double value) {
  const double r = std::round(value);
  if (!(r > 0.0)) return 0;
  if (r >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(r);
}

}  // namespace

namespace detail {

float lanczos3(float x) {
  if (!(std::fabs(x) < kLanczosSupport)) return 0.0f;
  const auto sinc = [](float t) {
    if (t == 0.0f) return 1.0f;
    const float a = kPi * t;
    return std::sin(a) / a;
  };
  return sinc(x) * sinc(x / 3.0f);
}

std::optional<PassWeights> pass_weights(std::uint32_t n, std::uint32_t m) {
  try {
    PassWeights pw;
    if (!affordable(std::uint64_t(m) * 8)) return std::nullopt;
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

    const unsigned __int128 weight_bytes = static_cast<unsigned __int128>(m) * pw.stride * sizeof(float);
    if (weight_bytes > std::numeric_limits<std::uint64_t>::max() ||
        !affordable(static_cast<std::uint64_t>(weight_bytes)))
      return std::nullopt;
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

std::optional<DecodedImage> resize_exact_reference(const DecodedImage& image, std::uint32_t width,
                                                   std::uint32_t height) {
  bool done = false;
  auto result = prepare_result(image, width, height, done);
  if (done || !result) return result;
  auto vertical = pass_weights(image.height, height);
  auto horizontal = pass_weights(image.width, width);
  if (!vertical || !horizontal) return std::nullopt;
  try {
    std::vector<float> inter(std::size_t(image.width) * height * 4);
    switch (sample_type(image.layout)) {
      case SampleType::U8:
        reference_passes<std::uint8_t>(image, *result, *vertical, *horizontal, inter);
        break;
      case SampleType::U16:
        reference_passes<std::uint16_t>(image, *result, *vertical, *horizontal, inter);
        break;
      case SampleType::F32: reference_passes<float>(image, *result, *vertical, *horizontal, inter); break;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return result;
}

}  // namespace detail

std::optional<DecodedImage> crop(const DecodedImage& image, std::uint32_t x, std::uint32_t y,
                                 std::uint32_t width, std::uint32_t height) {
  const std::uint32_t left = std::min(x, image.width);
  const std::uint32_t top = std::min(y, image.height);
  const std::uint32_t w = std::min(width, image.width - left);
  const std::uint32_t h = std::min(height, image.height - top);
  auto result = DecodedImage::allocate(w, h, image.layout);
  if (!result) return std::nullopt;
  const std::size_t offset = std::size_t(left) * bytes_per_pixel(image.layout);
  const std::size_t bytes = result->row_bytes();
  if (bytes != 0) {
    for (std::uint32_t j = 0; j < h; ++j) std::memcpy(result->row(j), image.row(top + j) + offset, bytes);
  }
  return result;
}

std::optional<DecodedImage> fit_into_box(const DecodedImage& image, std::uint32_t box_width,
                                         std::uint32_t box_height) {
  if (box_width == image.width && box_height == image.height) return image.clone();
  const double wr = static_cast<double>(box_width) / static_cast<double>(image.width);
  const double hr = static_cast<double>(box_height) / static_cast<double>(image.height);
  const double r = std::isnan(wr) ? hr : std::isnan(hr) ? wr : std::min(wr, hr);
  const std::uint32_t width = std::max(rounded_count(image.width * r), 1u);
  const std::uint32_t height = std::max(rounded_count(image.height * r), 1u);
  return resize_exact(image, width, height);
}

std::optional<DecodedImage> resize_exact(const DecodedImage& image, std::uint32_t width,
                                         std::uint32_t height) {
#if defined(GLIMBRA_RESAMPLE_SSE2)
  bool done = false;
  auto result = prepare_result(image, width, height, done);
  if (done || !result) return result;
  const auto vertical = detail::pass_weights(image.height, height);
  const auto horizontal = detail::pass_weights(image.width, width);
  if (!vertical || !horizontal) return std::nullopt;
  if (!run_fast_passes(image, *result, *vertical, *horizontal)) return std::nullopt;
  return result;
#else
  return detail::resize_exact_reference(image, width, height);
#endif
}

}  // namespace glimbra::imaging
