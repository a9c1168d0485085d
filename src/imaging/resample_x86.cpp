// The SSE2, AVX2 and AVX-512 loops of the fast form.
//
// The file is compiled for the baseline, SSE2. Every wider instruction sits
// in a function marked with its target, and the entry points below run only
// the units resample.cpp found on the processor, so one without AVX never
// reaches an AVX instruction. Targets go on functions, not on the file
// (-mavx2): a file built with wider flags also compiles the inline functions
// of the headers it includes that way, and the linker may keep that copy
// for every caller in the program.
//
// Each loop keeps the reference's order of operations lane by lane (see
// resample_internal.hpp): a multiply, then an add, per tap, in tap order.
#include "imaging/resample_internal.hpp"

#if defined(GLIMBRA_RESAMPLE_X86)

#include <immintrin.h>

#include <cstring>
#include <type_traits>

namespace glimbra::imaging::detail {
namespace {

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

// A block of samples of a line is held in registers across all taps, so
// the sums never travel through memory; the blocks step along the line.
// Each helper starts at sample k and returns where it stopped, and the
// narrower ones take what the wider ones leave.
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

}  // namespace

template <class T, bool Continue>
void vertical_line(const VerticalTaps& taps, std::size_t samples, float* out, VectorIsa isa) {
  std::size_t k = 0;
  if (isa == VectorIsa::Avx512) k = vertical_blocks_avx512<T, Continue>(taps, samples, out, k);
  if (isa != VectorIsa::Sse2) k = vertical_blocks_avx2<T, Continue>(taps, samples, out, k);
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

// The sample types of the layouts, the only ones the band driver asks for.
template void vertical_line<std::uint8_t, false>(const VerticalTaps&, std::size_t, float*, VectorIsa);
template void vertical_line<std::uint8_t, true>(const VerticalTaps&, std::size_t, float*, VectorIsa);
template void vertical_line<std::uint16_t, false>(const VerticalTaps&, std::size_t, float*, VectorIsa);
template void vertical_line<std::uint16_t, true>(const VerticalTaps&, std::size_t, float*, VectorIsa);
template void vertical_line<float, false>(const VerticalTaps&, std::size_t, float*, VectorIsa);
template void vertical_line<float, true>(const VerticalTaps&, std::size_t, float*, VectorIsa);

void horizontal_runs(const ColumnRun* runs, std::size_t n, VectorIsa isa) {
  switch (isa) {
    case VectorIsa::Avx512: horizontal_runs_avx512(runs, n); break;
    case VectorIsa::Avx2: horizontal_runs_avx2(runs, n); break;
    case VectorIsa::Sse2: horizontal_runs_sse2(runs, n); break;
  }
}

template <class T, unsigned C>
void store_columns(const ColumnRun* runs, std::size_t n, const BandPixels& to, float max) {
  // MAXPS and MINPS return their second operand when either is NaN, so a
  // NaN sum survives the clamp, as it does in the reference's clamp.
  const __m128 high = _mm_set1_ps(max);
  std::byte* pixel = to.first;
  for (std::size_t i = 0; i < n; ++i, pixel += C * sizeof(T)) {
    std::byte* row = pixel;
    for (std::uint32_t r = 0; r < to.rows; ++r, row += to.stride) {
      const __m128 v = _mm_min_ps(high, _mm_max_ps(_mm_setzero_ps(), _mm_load_ps(runs[i].sums + r * 4)));
      T* out = reinterpret_cast<T*>(row);
      if constexpr (std::is_same_v<T, float>) {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, v);
        std::memcpy(out, lanes, C * sizeof(float));
      } else {
        // Round half away from zero for v ≥ 0, as std::round does: truncate,
        // then add one when the fraction (exact in float) is at least one half.
        __m128i whole = _mm_cvttps_epi32(v);
        const __m128 fraction = _mm_sub_ps(v, _mm_cvtepi32_ps(whole));
        whole = _mm_sub_epi32(whole, _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f))));
        alignas(16) std::int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), whole);
        for (unsigned c = 0; c < C; ++c) out[c] = static_cast<T>(lanes[c]);
      }
    }
  }
}

// Every layout's sample type and channel count.
template void store_columns<std::uint8_t, 1>(const ColumnRun*, std::size_t, const BandPixels&, float);
template void store_columns<std::uint8_t, 2>(const ColumnRun*, std::size_t, const BandPixels&, float);
template void store_columns<std::uint8_t, 3>(const ColumnRun*, std::size_t, const BandPixels&, float);
template void store_columns<std::uint8_t, 4>(const ColumnRun*, std::size_t, const BandPixels&, float);
template void store_columns<std::uint16_t, 1>(const ColumnRun*, std::size_t, const BandPixels&, float);
template void store_columns<std::uint16_t, 2>(const ColumnRun*, std::size_t, const BandPixels&, float);
template void store_columns<std::uint16_t, 3>(const ColumnRun*, std::size_t, const BandPixels&, float);
template void store_columns<std::uint16_t, 4>(const ColumnRun*, std::size_t, const BandPixels&, float);
template void store_columns<float, 3>(const ColumnRun*, std::size_t, const BandPixels&, float);
template void store_columns<float, 4>(const ColumnRun*, std::size_t, const BandPixels&, float);

}  // namespace glimbra::imaging::detail

#endif  // GLIMBRA_RESAMPLE_X86
