// What the resampler's three files share; nothing outside them includes it.
//
//   resample.cpp            crop geometry, the fast form's band driver and
//                           the choice of vector unit at run time
//   resample_reference.cpp  the Lanczos3 kernel, the weights of a pass and
//                           the scalar reference the vector code is held to
//   resample_x86.cpp        the SSE2, AVX2 and AVX-512 loops
//
// The resize runs two one-dimensional passes: along the height from the
// source into an intermediate of W × new-height pixels of four float lanes,
// then along the width into the result. Lanes that a layout does not use hold
// its maximum sample and never reach the result. Colours are not
// premultiplied by alpha: alpha is just another lane with the same weights.
//
// Bit-exactness: every output sample is Σ weight × sample formed from 0.0f in
// tap order, each product rounded to float before it is added. The vector
// loops work across pixels and lanes only, never across taps, so each lane
// sees exactly the scalar sequence of operations; the reference is that
// scalar sequence written out, and the tests hold the two together. That is
// also why the build passes -ffp-contract=off: a fused multiply-add rounds
// once where the reference rounds twice.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/image.hpp"
#include "imaging/resample_kernel.hpp"

// The fast form exists where SSE2 is the baseline, as on every x86-64; the
// wider units are chosen at run time on top of it. Elsewhere every resize is
// the reference.
#if defined(__SSE2__)
#define GLIMBRA_RESAMPLE_X86 1
#endif

namespace glimbra::imaging::detail {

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

// What the unused lanes hold and what a sum is clamped to.
inline float max_sample(SampleLayout layout) {
  switch (sample_type(layout)) {
    case SampleType::U8: return 255.0f;
    case SampleType::U16: return 65535.0f;
    case SampleType::F32: return 1.0f;
  }
  return 1.0f;
}

// The reference's passes from `src` into `dst`, whose size says the target
// and which resized made (so neither side is empty). False when
// memory is short.
bool reference_resample(const SourceView& src, DecodedImage& dst);

// The windows and weights of one pass from n to m samples as the fast form
// makes them, for a position when they are wanted. Position o has centre
// (o + 0.5) × ratio; its taps are the source samples from
// floor(centre − reach) to ceil(centre + reach), cut at the edges, and its
// weights are the raw kernel values divided by their own sum, all in float:
// the values pass_weights makes, which is why the two sit in one file.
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
        reach_(kLanczosSupport * scale_) {}

  // No taps when the source is empty along the axis.
  Window window(std::uint32_t o) const;

  // The sum of the raw weights of every tap, in tap order from 0.
  float normaliser(std::uint32_t o, Window window) const;

  // All weights of position o into out[0 .. count).
  void weights(std::uint32_t o, Window window, float* out) const;

  // The weights of taps [t0, t1) of position o into out[0 .. t1 − t0), given
  // the position's normaliser: the same values as the whole list holds.
  void weights(std::uint32_t o, Window window, float sum, std::uint32_t t0, std::uint32_t t1,
               float* out) const;

 private:
  float centre_of(std::uint32_t o) const { return (static_cast<float>(o) + 0.5f) * ratio_; }

  template <class Visit>
  void sweep(std::uint32_t o, Window window, std::uint32_t t0, std::uint32_t t1, Visit visit) const;

  std::uint32_t n_;
  float ratio_;
  float scale_;
  float reach_;
};

#if defined(GLIMBRA_RESAMPLE_X86)

// The fast form interleaves the passes by bands of four output rows. Within
// a band the four rows of a column sit side by side (column x holds 4 rows ×
// 4 lanes = 16 floats), so one weight scales the same pixel of all four rows
// in a single wide multiply.
inline constexpr std::uint32_t kBandRows = 4;
inline constexpr std::size_t kBandColumn = kBandRows * 4;

// The taps of one output line of the first pass: `count` source rows from
// `first_row`, `stride` bytes apart, and their weights.
struct VerticalTaps {
  const std::byte* first_row;
  std::size_t stride;
  std::uint32_t count;
  const float* weights;
};

// out[k] = Σ_t weights[t] × row(t)[k] for the first `samples` samples of the
// rows (T of them), rows walked in tap order. With Continue the sums start
// from what `out` holds instead of 0, so that a window of more taps than a
// chunk is summed one chunk after another in the same order.
template <class T, bool Continue>
void vertical_line(const VerticalTaps& taps, std::size_t samples, float* out, VectorIsa isa);

// The taps of one output column that fall in a strip of the band: sums (16
// floats) = init + Σ_t weights[t] × column[t], in tap order, where `init`
// holds the sums of the column's taps in earlier strips (nullptr: the window
// starts in this strip, and the sums start from 0). Band columns and sums
// are 64-byte aligned.
struct ColumnRun {
  const float* weights;
  const float* column;
  std::uint32_t count;
  const float* init;
  float* sums;
};

void horizontal_runs(const ColumnRun* runs, std::size_t n, VectorIsa isa);

// Where a group of output columns goes: the first column's pixel in the
// band's first row, `rows` rows `stride` bytes apart.
struct BandPixels {
  std::byte* first;
  std::size_t stride;
  std::uint32_t rows;
};

// The sums of runs [0, n), clamped to [0, max] and stored as the C channels
// of consecutive pixels of T: what the reference does to each of its sums.
template <class T, unsigned C>
void store_columns(const ColumnRun* runs, std::size_t n, const BandPixels& to, float max);

#endif  // GLIMBRA_RESAMPLE_X86

}  // namespace glimbra::imaging::detail
