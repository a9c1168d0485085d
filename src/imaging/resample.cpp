// Crop, fit into a box and an exact, separable Lanczos3 resize.
//
// The resize runs two one-dimensional passes: along the height from the
// source into an intermediate of W × new-height pixels of four float lanes,
// then along the width into the result. Lanes that a layout does not use hold
// its maximum sample and never reach the result. The fast form produces and
// consumes the intermediate a band of rows at a time, and each band a strip
// of source columns at a time (same values, a sliver of the memory, no page
// faults on a picture-sized buffer): what it holds beside the result is
// bounded whatever the source's shape. Colours are not premultiplied by
// alpha: alpha is just another lane with the same weights.
//
// Bit-exactness: every output sample is Σ weight × sample formed from 0.0f in
// tap order, each product rounded to float before it is added. The SSE2,
// AVX2 and AVX-512 code vectorises across pixels and lanes only, never
// across taps, so each lane sees exactly the scalar sequence of operations;
// resize_exact_reference is that scalar sequence written out, and the tests
// hold them together. The unit is chosen once, at run time.
#include "imaging/resample.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <type_traits>

#include "imaging/resample_kernel.hpp"

#if defined(__SSE2__)
#include <immintrin.h>
#define GLIMBRA_RESAMPLE_SSE2 1
#endif

namespace glimbra::imaging {
namespace {

using detail::PassWeights;

// A rectangle of a picture read in place: the whole picture, or the crop of
// "cover", which thus never needs a copy of its own before it is resized.
struct SourceView {
  const std::byte* origin = nullptr;
  std::size_t stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  SampleLayout layout = SampleLayout::Rgba8;

  const std::byte* row(std::uint32_t y) const { return origin + y * stride; }
  std::size_t row_bytes() const { return stride; }
};

// The crop rectangle clamped into the picture: x′ = min(x, W), y′ = min(y, H),
// and the sides cut at the picture's edges.
SourceView view_of(const DecodedImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                   std::uint32_t height) {
  const std::uint32_t left = std::min(x, image.width);
  const std::uint32_t top = std::min(y, image.height);
  SourceView view;
  view.stride = image.row_bytes();
  view.width = std::min(width, image.width - left);
  view.height = std::min(height, image.height - top);
  view.layout = image.layout;
  if (image.samples.size() != 0) {
    view.origin =
        image.samples.data() + top * view.stride + std::size_t(left) * bytes_per_pixel(image.layout);
  }
  return view;
}

SourceView view_of(const DecodedImage& image) { return view_of(image, 0, 0, image.width, image.height); }

std::optional<DecodedImage> copy_of(const SourceView& view) {
  auto result = DecodedImage::allocate(view.width, view.height, view.layout);
  if (!result) return std::nullopt;
  const std::size_t bytes = result->row_bytes();
  if (bytes != 0) {
    for (std::uint32_t j = 0; j < view.height; ++j) std::memcpy(result->row(j), view.row(j), bytes);
  }
  return result;
}

float max_sample(SampleLayout layout) {
  switch (sample_type(layout)) {
    case SampleType::U8: return 255.0f;
    case SampleType::U16: return 65535.0f;
    case SampleType::F32: return 1.0f;
  }
  return 1.0f;
}

// The windows and weights of one pass from n to m samples, made for a
// position when they are wanted. Position o has centre (o + 0.5) × ratio; its
// taps are the source samples from floor(centre − reach) to
// ceil(centre + reach), cut at the edges, and its weights are the raw kernel
// values divided by their own sum, all in float.
class PassGeometry {
 public:
  struct Window {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
  };

  // Shrinking widens the kernel by the shrink factor; enlarging keeps it
  // three source samples wide on each side. m = 0 has no positions to ask
  // about, so its ratio is never used.
  PassGeometry(std::uint32_t n, std::uint32_t m)
      : n_(n),
        ratio_(static_cast<float>(n) / static_cast<float>(m)),
        scale_(ratio_ >= 1.0f ? ratio_ : 1.0f),
        reach_(detail::kLanczosSupport * scale_) {}

  // No taps when the source is empty along the axis.
  Window window(std::uint32_t o) const {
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

  // The sum of the raw weights of every tap, in tap order from 0.
  float normaliser(std::uint32_t o, Window window) const {
    float sum = 0.0f;
    sweep(o, window, 0, window.count, [&](std::uint32_t, float raw) { sum = sum + raw; });
    return sum;
  }

  // All weights of position o into out[0 .. count).
  void weights(std::uint32_t o, Window window, float* out) const {
    float sum = 0.0f;
    sweep(o, window, 0, window.count, [&](std::uint32_t t, float raw) {
      out[t] = raw;
      sum = sum + raw;
    });
    for (std::uint32_t t = 0; t < window.count; ++t) out[t] = out[t] / sum;
  }

  // The weights of taps [t0, t1) of position o into out[0 .. t1 − t0), given
  // the position's normaliser: the same values as the whole list holds.
  void weights(std::uint32_t o, Window window, float sum, std::uint32_t t0, std::uint32_t t1,
               float* out) const {
    sweep(o, window, t0, t1, [&](std::uint32_t t, float raw) { out[t - t0] = raw / sum; });
  }

 private:
  float centre_of(std::uint32_t o) const { return (static_cast<float>(o) + 0.5f) * ratio_; }

  // visit(t, K((tap − (centre − 0.5)) / scale)) for taps t0 .. t1 − 1. On a
  // long window neighbouring taps often land on the same float argument
  // (the tap itself, or the quotient, rounds alike), and then the kernel
  // value just computed is the value: the sine is the costly part.
  template <class Visit>
  void sweep(std::uint32_t o, Window window, std::uint32_t t0, std::uint32_t t1, Visit visit) const {
    const float origin = centre_of(o) - 0.5f;
    std::uint32_t last_bits = 0;
    float last_raw = 0.0f;
    bool have_last = false;
    for (std::uint32_t t = t0; t < t1; ++t) {
      const float x = (static_cast<float>(window.first + t) - origin) / scale_;
      const auto bits = std::bit_cast<std::uint32_t>(x);
      if (!have_last || bits != last_bits) {
        last_raw = detail::lanczos3(x);
        last_bits = bits;
        have_last = true;
      }
      visit(t, last_raw);
    }
  }

  std::uint32_t n_;
  float ratio_;
  float scale_;
  float reach_;
};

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

// ---------------------------------------------------------------------------
// Reference: one output sample at a time.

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

// What both forms share before any filtering: the copy for an unchanged
// size, the result, and pictures that need no arithmetic at all. Sets `done`
// when the answer is final.
std::optional<DecodedImage> prepare_result(const SourceView& image, std::uint32_t width, std::uint32_t height,
                                           bool& done) {
  done = true;
  if (width == image.width && height == image.height) return copy_of(image);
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
  #pragma GCC unroll 8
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
  #pragma GCC unroll 8
  for (int q = 0; q < 4; ++q) {
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * q));
    v[2 * q + 0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero));
    v[2 * q + 1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(words, zero));
  }
}

inline void load32(const float* p, __m128 v[8]) {
  #pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) v[j] = _mm_loadu_ps(p + 4 * j);
}

// Eight consecutive samples as eight floats.
__attribute__((target("avx2"))) inline __m256 load8(const std::uint8_t* p) {
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
}

__attribute__((target("avx2"))) inline __m256 load8(const std::uint16_t* p) {
  const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(words));
}

__attribute__((target("avx2"))) inline __m256 load8(const float* p) { return _mm256_loadu_ps(p); }

// Sixteen consecutive samples as sixteen floats. The zero-masked conversions
// with every lane selected are the plain ones; GCC 12's plain forms trip
// -Wmaybe-uninitialized inside its own header.
constexpr __mmask16 kAll = 0xFFFF;

__attribute__((target("avx512f"))) inline __m512 load16(const std::uint8_t* p) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm512_maskz_cvtepi32_ps(kAll, _mm512_maskz_cvtepu8_epi32(kAll, bytes));
}

__attribute__((target("avx512f"))) inline __m512 load16(const std::uint16_t* p) {
  const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return _mm512_maskz_cvtepi32_ps(kAll, _mm512_maskz_cvtepu16_epi32(kAll, words));
}

__attribute__((target("avx512f"))) inline __m512 load16(const float* p) { return _mm512_loadu_ps(p); }

enum class Unit { Sse2, Avx2, Avx512 };

Unit best_unit() {
  static const Unit unit = __builtin_cpu_supports("avx512f") ? Unit::Avx512
                           : __builtin_cpu_supports("avx2")  ? Unit::Avx2
                                                             : Unit::Sse2;
  return unit;
}

// One output line of the first pass over a strip of source columns:
// out[k] = Σ_t weights[t] × row(t)[k] for every sample k of the strip, rows
// walked in tap order. A block of columns is held in registers across all
// taps, so the sums never travel through memory; the blocks step along the
// strip. With Continue the sums start from what `out` holds instead of 0, so
// that a window of more taps than a chunk is summed one chunk after another
// in the same order. Each helper starts at sample k and returns where it
// stopped.
struct VerticalTaps {
  const std::byte* first_row;
  std::size_t stride;
  std::uint32_t count;
  const float* weights;
};

template <class T, bool Continue>
__attribute__((target("avx512f"))) std::size_t vertical_blocks_avx512(const VerticalTaps& taps,
                                                                      std::size_t samples, float* out,
                                                                      std::size_t k) {
  for (; k + 128 <= samples; k += 128) {
    __m512 sum[8];
    #pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      if constexpr (Continue) {
        sum[j] = _mm512_loadu_ps(out + k + 16 * j);
      } else {
        sum[j] = _mm512_setzero_ps();
      }
    }
    const std::byte* row = taps.first_row;
    for (std::uint32_t t = 0; t < taps.count; ++t, row += taps.stride) {
      const T* samples_at = reinterpret_cast<const T*>(row) + k;
      const __m512 w = _mm512_set1_ps(taps.weights[t]);
      #pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) sum[j] = _mm512_add_ps(sum[j], _mm512_mul_ps(w, load16(samples_at + 16 * j)));
    }
    #pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) _mm512_storeu_ps(out + k + 16 * j, sum[j]);
  }
  return k;
}

template <class T, bool Continue>
__attribute__((target("avx2"))) std::size_t vertical_blocks_avx2(const VerticalTaps& taps,
                                                                 std::size_t samples, float* out,
                                                                 std::size_t k) {
  for (; k + 64 <= samples; k += 64) {
    __m256 sum[8];
    #pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      if constexpr (Continue) {
        sum[j] = _mm256_loadu_ps(out + k + 8 * j);
      } else {
        sum[j] = _mm256_setzero_ps();
      }
    }
    const std::byte* row = taps.first_row;
    for (std::uint32_t t = 0; t < taps.count; ++t, row += taps.stride) {
      const T* samples_at = reinterpret_cast<const T*>(row) + k;
      const __m256 w = _mm256_set1_ps(taps.weights[t]);
      #pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) sum[j] = _mm256_add_ps(sum[j], _mm256_mul_ps(w, load8(samples_at + 8 * j)));
    }
    #pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) _mm256_storeu_ps(out + k + 8 * j, sum[j]);
  }
  return k;
}

template <class T, bool Continue>
std::size_t vertical_blocks_sse2(const VerticalTaps& taps, std::size_t samples, float* out, std::size_t k) {
  for (; k + 32 <= samples; k += 32) {
    __m128 sum[8];
    #pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      if constexpr (Continue) {
        sum[j] = _mm_loadu_ps(out + k + 4 * j);
      } else {
        sum[j] = _mm_setzero_ps();
      }
    }
    const std::byte* row = taps.first_row;
    for (std::uint32_t t = 0; t < taps.count; ++t, row += taps.stride) {
      __m128 v[8];
      load32(reinterpret_cast<const T*>(row) + k, v);
      const __m128 w = _mm_set1_ps(taps.weights[t]);
      #pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) sum[j] = _mm_add_ps(sum[j], _mm_mul_ps(w, v[j]));
    }
    #pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) _mm_storeu_ps(out + k + 4 * j, sum[j]);
  }
  return k;
}

template <class T, bool Continue>
void vertical_line(const VerticalTaps& taps, std::size_t samples, float* out, Unit unit) {
  std::size_t k = 0;
  if (unit == Unit::Avx512) k = vertical_blocks_avx512<T, Continue>(taps, samples, out, k);
  if (unit != Unit::Sse2) k = vertical_blocks_avx2<T, Continue>(taps, samples, out, k);
  k = vertical_blocks_sse2<T, Continue>(taps, samples, out, k);
  for (; k < samples; ++k) {
    float sum = Continue ? out[k] : 0.0f;
    const std::byte* row = taps.first_row;
    for (std::uint32_t t = 0; t < taps.count; ++t, row += taps.stride) {
      sum = sum + taps.weights[t] * static_cast<float>(reinterpret_cast<const T*>(row)[k]);
    }
    out[k] = sum;
  }
}

// The passes are interleaved by bands of four output rows: the first pass
// fills four lines of the intermediate, the second pass empties them. Every
// intermediate value is the one a full W × nh intermediate would hold, but
// only a band of a strip of columns is ever in memory, and it stays in
// cache. Within the band the four rows of a column sit side by side (column
// x holds 4 rows × 4 lanes = 16 floats), so one weight scales the same pixel
// of all four rows in a single wide multiply.
constexpr std::uint32_t kBandRows = 4;
constexpr std::size_t kBandColumn = kBandRows * 4;

// Output columns summed at a time: their sums stay in the first-level cache
// until they are clamped and stored, whatever the target width.
constexpr std::uint32_t kSumColumns = 256;

// The taps of one output column that fall in the strip: sums (16 floats) =
// init + Σ_t weights[t] × column[t], in tap order, where `init` holds the
// sums of the column's taps in earlier strips (nullptr: the window starts in
// this strip, and the sums start from 0).
struct ColumnRun {
  const float* weights;
  const float* column;
  std::uint32_t count;
  const float* init;
  float* sums;
};

__attribute__((target("avx512f"))) void horizontal_runs_avx512(const ColumnRun* runs, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const ColumnRun& run = runs[i];
    const float* column = run.column;
    __m512 sum = run.init != nullptr ? _mm512_load_ps(run.init) : _mm512_setzero_ps();
    for (std::uint32_t t = 0; t < run.count; ++t, column += kBandColumn) {
      sum = _mm512_add_ps(sum, _mm512_mul_ps(_mm512_set1_ps(run.weights[t]), _mm512_load_ps(column)));
    }
    _mm512_store_ps(run.sums, sum);
  }
}

__attribute__((target("avx2"))) void horizontal_runs_avx2(const ColumnRun* runs, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const ColumnRun& run = runs[i];
    const float* column = run.column;
    __m256 sum[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
    if (run.init != nullptr) {
      #pragma GCC unroll 8
      for (int j = 0; j < 2; ++j) sum[j] = _mm256_load_ps(run.init + 8 * j);
    }
    for (std::uint32_t t = 0; t < run.count; ++t, column += kBandColumn) {
      const __m256 w = _mm256_set1_ps(run.weights[t]);
      #pragma GCC unroll 8
      for (int j = 0; j < 2; ++j) sum[j] = _mm256_add_ps(sum[j], _mm256_mul_ps(w, _mm256_load_ps(column + 8 * j)));
    }
    #pragma GCC unroll 8
    for (int j = 0; j < 2; ++j) _mm256_store_ps(run.sums + 8 * j, sum[j]);
  }
}

void horizontal_runs_sse2(const ColumnRun* runs, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const ColumnRun& run = runs[i];
    const float* column = run.column;
    __m128 sum[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    if (run.init != nullptr) {
      #pragma GCC unroll 8
      for (int j = 0; j < 4; ++j) sum[j] = _mm_load_ps(run.init + 4 * j);
    }
    for (std::uint32_t t = 0; t < run.count; ++t, column += kBandColumn) {
      const __m128 w = _mm_set1_ps(run.weights[t]);
      #pragma GCC unroll 8
      for (int j = 0; j < 4; ++j) sum[j] = _mm_add_ps(sum[j], _mm_mul_ps(w, _mm_load_ps(column + 4 * j)));
    }
    #pragma GCC unroll 8
    for (int j = 0; j < 4; ++j) _mm_store_ps(run.sums + 4 * j, sum[j]);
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

// The second pass's side of the work, made once for all bands: the window of
// every output column, and either all their weights or each one's
// normaliser, from which a band makes the weights it needs.
struct HorizontalPlan {
  explicit HorizontalPlan(PassGeometry g) : geometry(g) {}
  PassGeometry geometry;
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> end;
  std::uint32_t stride = 0;
  std::vector<float> table;  // `stride` weights a column, when kept whole
  std::vector<float> norm;   // otherwise
  std::size_t carried = 0;   // most columns whose windows go on past a strip
};

// Weights are kept whole when they take no more than `table_limit` bytes.
// Throws std::bad_alloc when memory is short.
HorizontalPlan plan_horizontal(std::uint32_t n, std::uint32_t m, std::uint32_t strip,
                               unsigned __int128 table_limit) {
  HorizontalPlan plan(PassGeometry(n, m));
  plan.first.resize(m);
  plan.end.resize(m);
  for (std::uint32_t o = 0; o < m; ++o) {
    const auto window = plan.geometry.window(o);
    plan.first[o] = window.first;
    plan.end[o] = window.first + window.count;
    plan.stride = std::max(plan.stride, window.count);
  }
  const auto window_of = [&](std::uint32_t o) {
    return PassGeometry::Window{plan.first[o], plan.end[o] - plan.first[o]};
  };
  if (static_cast<unsigned __int128>(m) * plan.stride * sizeof(float) <= table_limit) {
    plan.table.resize(std::size_t(m) * plan.stride);
    for (std::uint32_t o = 0; o < m; ++o) {
      plan.geometry.weights(o, window_of(o), plan.table.data() + std::size_t(o) * plan.stride);
    }
  } else {
    plan.norm.resize(m);
    for (std::uint32_t o = 0; o < m; ++o) plan.norm[o] = plan.geometry.normaliser(o, window_of(o));
  }
  // Windows start and end in step with their position, so the columns still
  // open at a strip's end are one run: those from the first one that ends
  // beyond it to the last one that starts before it.
  for (std::uint64_t c = strip; c < n; c += strip) {
    const auto open = std::upper_bound(plan.end.begin(), plan.end.end(), c) - plan.end.begin();
    const auto started = std::lower_bound(plan.first.begin(), plan.first.end(), c) - plan.first.begin();
    if (started > open) plan.carried = std::max(plan.carried, std::size_t(started - open));
  }
  return plan;
}

// Both passes, band by band and within a band strip by strip. A strip's
// first pass fills the band for its source columns; then every output
// column whose window meets the strip adds the strip's taps to its sums,
// and is stored once its window is complete. Sums of windows that go on
// into the next strip are carried over. Throws std::bad_alloc when memory
// is short.
template <class T, unsigned C>
bool fast_passes(const SourceView& src, DecodedImage& dst, const PassGeometry& vertical,
                 const HorizontalPlan& horizontal, Unit unit, std::uint32_t strip, std::uint32_t chunk) {
  const std::uint32_t w = src.width;
  const bool whole_table = !horizontal.table.empty();
  // The band starts zeroed so that the rows a short last band leaves unused
  // hold ordinary numbers rather than whatever the allocator left there.
  auto band = SampleBuffer::allocate(std::size_t(strip) * kBandColumn * sizeof(float));
  auto packed = SampleBuffer::allocate(std::size_t(strip) * C * sizeof(float));
  auto sums = SampleBuffer::allocate(kSumColumns * kBandColumn * sizeof(float));
  const std::size_t carry_slots = std::max<std::size_t>(horizontal.carried, 1);
  auto carry = SampleBuffer::allocate(2 * carry_slots * kBandColumn * sizeof(float));
  // Each row's weights of the band, and one chunk for a row whose window is
  // longer than a chunk.
  auto row_weights = SampleBuffer::allocate((kBandRows + 1) * std::size_t(chunk) * sizeof(float));
  // The second pass's weights for a group of columns within a strip, when
  // they are not kept whole: one column's taps in a strip always fit.
  auto column_weights = SampleBuffer::allocate(whole_table ? 0 : std::size_t(strip) * sizeof(float));
  if (!band || !packed || !sums || !carry || !row_weights || !column_weights) return false;
  std::memset(band->data(), 0, band->size());
  std::vector<ColumnRun> runs(kSumColumns);
  float* const band_at = band->as<float>();
  float* const line = packed->as<float>();
  float* const chunk_weights = row_weights->as<float>() + std::size_t(kBandRows) * chunk;
  const float max = max_sample(src.layout);
  const __m128 max4 = _mm_set1_ps(max);

  for (std::uint32_t y = 0; y < dst.height; y += kBandRows) {
    const std::uint32_t rows = std::min(kBandRows, dst.height - y);
    PassGeometry::Window windows[kBandRows];
    float norms[kBandRows] = {};
    for (std::uint32_t r = 0; r < rows; ++r) {
      windows[r] = vertical.window(y + r);
      if (windows[r].count <= chunk) {
        vertical.weights(y + r, windows[r], row_weights->as<float>() + std::size_t(r) * chunk);
      } else {
        norms[r] = vertical.normaliser(y + r, windows[r]);
      }
    }

    std::uint32_t open = 0;  // the first output column not yet stored
    float* carry_in = carry->as<float>();
    float* carry_out = carry_in + carry_slots * kBandColumn;
    for (std::uint64_t strip_begin = 0; strip_begin < w && open < dst.width; strip_begin += strip) {
      const auto begin = static_cast<std::uint32_t>(strip_begin);
      const auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(w, strip_begin + strip));
      if (horizontal.first[open] >= end) continue;  // no window reaches into this strip
      const std::size_t samples = std::size_t(end - begin) * C;

      for (std::uint32_t r = 0; r < rows; ++r) {
        const PassGeometry::Window& window = windows[r];
        const std::byte* strip_rows = src.row(window.first) + std::size_t(begin) * C * sizeof(T);
        if (window.count <= chunk) {
          const VerticalTaps taps{strip_rows, src.row_bytes(), window.count,
                                  row_weights->as<float>() + std::size_t(r) * chunk};
          vertical_line<T, false>(taps, samples, line, unit);
        } else {
          for (std::uint64_t t0 = 0; t0 < window.count; t0 += chunk) {
            const auto from = static_cast<std::uint32_t>(t0);
            const auto to = static_cast<std::uint32_t>(std::min<std::uint64_t>(window.count, t0 + chunk));
            vertical.weights(y + r, window, norms[r], from, to, chunk_weights);
            const VerticalTaps taps{strip_rows + std::size_t(from) * src.row_bytes(), src.row_bytes(), to - from,
                                    chunk_weights};
            if (from == 0) {
              vertical_line<T, false>(taps, samples, line, unit);
            } else {
              vertical_line<T, true>(taps, samples, line, unit);
            }
          }
        }
        // Spread the packed channels over the four lanes of row r; the spare
        // lanes get the layout's maximum and are never read back.
        float* slot = band_at + r * 4;
        const float* from = line;
        for (std::uint32_t x = 0; x < end - begin; ++x, slot += kBandColumn, from += C) {
          #pragma GCC unroll 4
          for (unsigned c = 0; c < 4; ++c) slot[c] = c < C ? from[c] : max;
        }
      }

      std::uint32_t o = open;
      std::size_t kept = 0;  // columns carried into the next strip
      while (o < dst.width && horizontal.first[o] < end) {
        const std::uint32_t group = o;
        std::size_t n = 0;
        std::size_t made = 0;
        for (; o < dst.width && horizontal.first[o] < end && n < kSumColumns; ++o) {
          const std::uint32_t first = horizontal.first[o];
          const std::uint32_t stop = horizontal.end[o];
          const std::uint32_t from = std::max(first, begin);
          const std::uint32_t to = std::min(stop, end);
          ColumnRun& run = runs[n];
          if (whole_table) {
            run.weights = horizontal.table.data() + std::size_t(o) * horizontal.stride + (from - first);
          } else {
            if (made + (to - from) > strip) break;
            float* at = column_weights->as<float>() + made;
            horizontal.geometry.weights(o, {first, stop - first}, horizontal.norm[o], from - first, to - first, at);
            run.weights = at;
            made += to - from;
          }
          run.column = band_at + std::size_t(from - begin) * kBandColumn;
          run.count = to - from;
          run.init = first < begin ? carry_in + std::size_t(o - open) * kBandColumn : nullptr;
          run.sums = stop > end ? carry_out + kept++ * kBandColumn : sums->as<float>() + n * kBandColumn;
          ++n;
        }
        switch (unit) {
          case Unit::Avx512: horizontal_runs_avx512(runs.data(), n); break;
          case Unit::Avx2: horizontal_runs_avx2(runs.data(), n); break;
          case Unit::Sse2: horizontal_runs_sse2(runs.data(), n); break;
        }
        for (std::size_t i = 0; i < n; ++i) {
          const std::uint32_t column = group + static_cast<std::uint32_t>(i);
          if (horizontal.end[column] > end) continue;
          for (std::uint32_t r = 0; r < rows; ++r) {
            T* out = reinterpret_cast<T*>(dst.row(y + r));
            store_pixel<T, C>(out + std::size_t(column) * C, _mm_load_ps(runs[i].sums + r * 4), max4);
          }
        }
      }
      open = o - static_cast<std::uint32_t>(kept);
      std::swap(carry_in, carry_out);
    }
  }
  return true;
}

bool run_fast_passes(const SourceView& src, DecodedImage& dst, const PassGeometry& vertical,
                     const HorizontalPlan& horizontal, Unit unit, std::uint32_t strip, std::uint32_t chunk) {
  switch (src.layout) {
    case SampleLayout::Grey8: return fast_passes<std::uint8_t, 1>(src, dst, vertical, horizontal, unit, strip, chunk);
    case SampleLayout::GreyAlpha8:
      return fast_passes<std::uint8_t, 2>(src, dst, vertical, horizontal, unit, strip, chunk);
    case SampleLayout::Rgb8: return fast_passes<std::uint8_t, 3>(src, dst, vertical, horizontal, unit, strip, chunk);
    case SampleLayout::Rgba8: return fast_passes<std::uint8_t, 4>(src, dst, vertical, horizontal, unit, strip, chunk);
    case SampleLayout::Grey16:
      return fast_passes<std::uint16_t, 1>(src, dst, vertical, horizontal, unit, strip, chunk);
    case SampleLayout::GreyAlpha16:
      return fast_passes<std::uint16_t, 2>(src, dst, vertical, horizontal, unit, strip, chunk);
    case SampleLayout::Rgb16:
      return fast_passes<std::uint16_t, 3>(src, dst, vertical, horizontal, unit, strip, chunk);
    case SampleLayout::Rgba16:
      return fast_passes<std::uint16_t, 4>(src, dst, vertical, horizontal, unit, strip, chunk);
    case SampleLayout::RgbF32: return fast_passes<float, 3>(src, dst, vertical, horizontal, unit, strip, chunk);
    case SampleLayout::RgbaF32: return fast_passes<float, 4>(src, dst, vertical, horizontal, unit, strip, chunk);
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

std::optional<DecodedImage> reference_resize(const SourceView& image, std::uint32_t width,
                                             std::uint32_t height) {
  bool done = false;
  auto result = prepare_result(image, width, height, done);
  if (done || !result) return result;
  if (!sample_bytes(image.width, height, SampleLayout::RgbaF32)) return std::nullopt;
  auto vertical = detail::pass_weights(image.height, height);
  auto horizontal = detail::pass_weights(image.width, width);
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

std::optional<DecodedImage> vectorised_resize(const SourceView& image, std::uint32_t width,
                                              std::uint32_t height, detail::VectorIsa isa,
                                              const detail::ResampleLimits& limits = {}) {
#if defined(GLIMBRA_RESAMPLE_SSE2)
  bool done = false;
  auto result = prepare_result(image, width, height, done);
  if (done || !result) return result;
  // The unit asked for, or the best one below it that the processor has.
  const Unit best = best_unit();
  Unit unit = best;
  if (isa == detail::VectorIsa::Sse2) unit = Unit::Sse2;
  if (isa == detail::VectorIsa::Avx2 && best != Unit::Sse2) unit = Unit::Avx2;
  const std::uint32_t strip = std::clamp(limits.strip_columns, 1u, image.width);
  const std::uint32_t chunk = std::max(limits.tap_chunk, 1u);
  const unsigned __int128 table_limit =
      std::max<unsigned __int128>(limits.table_bytes, static_cast<unsigned __int128>(result->samples.size()) *
                                                          limits.table_per_result);
  try {
    const HorizontalPlan horizontal = plan_horizontal(image.width, width, strip, table_limit);
    const PassGeometry vertical(image.height, height);
    if (!run_fast_passes(image, *result, vertical, horizontal, unit, strip, chunk)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return result;
#else
  (void)isa;
  (void)limits;
  return reference_resize(image, width, height);
#endif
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

std::optional<DecodedImage> resize_exact_reference(const DecodedImage& image, std::uint32_t width,
                                                   std::uint32_t height) {
  return reference_resize(view_of(image), width, height);
}

std::optional<DecodedImage> resize_exact_vectorised(const DecodedImage& image, std::uint32_t width,
                                                    std::uint32_t height, VectorIsa isa) {
  return vectorised_resize(view_of(image), width, height, isa);
}

std::optional<DecodedImage> resize_exact_limited(const DecodedImage& image, std::uint32_t width,
                                                 std::uint32_t height, VectorIsa isa,
                                                 const ResampleLimits& limits) {
  return vectorised_resize(view_of(image), width, height, isa, limits);
}

}  // namespace detail

std::optional<DecodedImage> crop(const DecodedImage& image, std::uint32_t x, std::uint32_t y,
                                 std::uint32_t width, std::uint32_t height) {
  return copy_of(view_of(image, x, y, width, height));
}

std::optional<DecodedImage> resize_cropped(const DecodedImage& image, std::uint32_t x, std::uint32_t y,
                                           std::uint32_t crop_width, std::uint32_t crop_height,
                                           std::uint32_t width, std::uint32_t height) {
  return vectorised_resize(view_of(image, x, y, crop_width, crop_height), width, height,
                           detail::VectorIsa::Best);
}

std::optional<DecodedImage> fit_into_box(const DecodedImage& image, std::uint32_t box_width,
                                         std::uint32_t box_height) {
  if (box_width == image.width && box_height == image.height) return image.clone();
  const auto [width, height] = fitted_size(image.width, image.height, box_width, box_height);
  return resize_exact(image, width, height);
}

std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t width, std::uint32_t height,
                                                    std::uint32_t box_width, std::uint32_t box_height) {
  if (box_width == width && box_height == height) return {width, height};
  const double wr = static_cast<double>(box_width) / static_cast<double>(width);
  const double hr = static_cast<double>(box_height) / static_cast<double>(height);
  const double r = std::isnan(wr) ? hr : std::isnan(hr) ? wr : std::min(wr, hr);
  return {std::max(rounded_count(width * r), 1u), std::max(rounded_count(height * r), 1u)};
}

std::optional<DecodedImage> resize_exact(const DecodedImage& image, std::uint32_t width,
                                         std::uint32_t height) {
  return detail::resize_exact_vectorised(image, width, height, detail::VectorIsa::Best);
}

}  // namespace glimbra::imaging
