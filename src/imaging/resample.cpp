// Crop, fit into a box and an exact, separable Lanczos3 resize: the crop
// geometry, the fast form's band driver and the choice of vector unit.
//
// The fast form produces and consumes the intermediate a band of rows at a
// time, and each band a strip of source columns at a time: the same values
// as a whole intermediate, a sliver of the memory and no page faults on a
// picture-sized buffer, so what it holds beside the result is bounded
// whatever the source's shape. The unit is chosen once, at run time; the
// arithmetic itself is in resample_x86.cpp and its reference in
// resample_reference.cpp (resample_internal.hpp says how they agree).
#include "imaging/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

#include "imaging/resample_internal.hpp"

namespace glimbra::imaging {
namespace {

using detail::PassGeometry;
using detail::ResampleLimits;
using detail::SourceView;
using detail::VectorIsa;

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

#if defined(GLIMBRA_RESAMPLE_X86)

using detail::BandPixels;
using detail::ColumnRun;
using detail::kBandColumn;
using detail::kBandRows;
using detail::VerticalTaps;

// The widest unit the processor has, asked once.
VectorIsa widest_isa() {
  static const VectorIsa isa = __builtin_cpu_supports("avx512f") ? VectorIsa::Avx512
                               : __builtin_cpu_supports("avx2")  ? VectorIsa::Avx2
                                                                 : VectorIsa::Sse2;
  return isa;
}

// Output columns summed at a time: their sums stay in the first-level cache
// until they are clamped and stored, whatever the target width.
constexpr std::uint32_t kSumColumns = 256;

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
                 const HorizontalPlan& horizontal, VectorIsa isa, std::uint32_t strip, std::uint32_t chunk) {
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
  const float max = detail::max_sample(src.layout);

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
          detail::vertical_line<T, false>(taps, samples, line, isa);
        } else {
          for (std::uint64_t t0 = 0; t0 < window.count; t0 += chunk) {
            const auto from = static_cast<std::uint32_t>(t0);
            const auto to = static_cast<std::uint32_t>(std::min<std::uint64_t>(window.count, t0 + chunk));
            vertical.weights(y + r, window, norms[r], from, to, chunk_weights);
            const VerticalTaps taps{strip_rows + std::size_t(from) * src.row_bytes(), src.row_bytes(), to - from,
                                    chunk_weights};
            if (from == 0) {
              detail::vertical_line<T, false>(taps, samples, line, isa);
            } else {
              detail::vertical_line<T, true>(taps, samples, line, isa);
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
        detail::horizontal_runs(runs.data(), n, isa);
        // Windows end in step with their column, so the group's complete
        // columns come first and the carried ones after them.
        std::size_t complete = 0;
        while (complete < n && horizontal.end[group + complete] <= end) ++complete;
        const BandPixels to{dst.row(y) + std::size_t(group) * C * sizeof(T), dst.row_bytes(), rows};
        detail::store_columns<T, C>(runs.data(), complete, to, max);
      }
      open = o - static_cast<std::uint32_t>(kept);
      std::swap(carry_in, carry_out);
    }
  }
  return true;
}

bool run_fast_passes(const SourceView& src, DecodedImage& dst, const PassGeometry& vertical,
                     const HorizontalPlan& horizontal, VectorIsa isa, std::uint32_t strip, std::uint32_t chunk) {
  switch (src.layout) {
    case SampleLayout::Grey8: return fast_passes<std::uint8_t, 1>(src, dst, vertical, horizontal, isa, strip, chunk);
    case SampleLayout::GreyAlpha8:
      return fast_passes<std::uint8_t, 2>(src, dst, vertical, horizontal, isa, strip, chunk);
    case SampleLayout::Rgb8: return fast_passes<std::uint8_t, 3>(src, dst, vertical, horizontal, isa, strip, chunk);
    case SampleLayout::Rgba8: return fast_passes<std::uint8_t, 4>(src, dst, vertical, horizontal, isa, strip, chunk);
    case SampleLayout::Grey16:
      return fast_passes<std::uint16_t, 1>(src, dst, vertical, horizontal, isa, strip, chunk);
    case SampleLayout::GreyAlpha16:
      return fast_passes<std::uint16_t, 2>(src, dst, vertical, horizontal, isa, strip, chunk);
    case SampleLayout::Rgb16:
      return fast_passes<std::uint16_t, 3>(src, dst, vertical, horizontal, isa, strip, chunk);
    case SampleLayout::Rgba16:
      return fast_passes<std::uint16_t, 4>(src, dst, vertical, horizontal, isa, strip, chunk);
    case SampleLayout::RgbF32: return fast_passes<float, 3>(src, dst, vertical, horizontal, isa, strip, chunk);
    case SampleLayout::RgbaF32: return fast_passes<float, 4>(src, dst, vertical, horizontal, isa, strip, chunk);
  }
  return false;
}

// The fast form into `dst`, on the unit asked for or the widest one below
// it that the processor has. False when memory is short.
bool vector_resample(const SourceView& src, DecodedImage& dst, VectorIsa isa, const ResampleLimits& limits) {
  const VectorIsa unit = std::min(isa, widest_isa());
  const std::uint32_t strip = std::clamp(limits.strip_columns, 1u, src.width);
  const std::uint32_t chunk = std::max(limits.tap_chunk, 1u);
  const unsigned __int128 table_limit = std::max<unsigned __int128>(
      limits.table_bytes, static_cast<unsigned __int128>(dst.samples.size()) * limits.table_per_result);
  try {
    const HorizontalPlan horizontal = plan_horizontal(src.width, dst.width, strip, table_limit);
    const PassGeometry vertical(src.height, dst.height);
    return run_fast_passes(src, dst, vertical, horizontal, unit, strip, chunk);
  } catch (const std::exception&) {
    return false;
  }
}

#endif  // GLIMBRA_RESAMPLE_X86

// The nearest whole count, halves away from zero; NaN or negative gives 0,
// and a count beyond 32 bits the largest one.
std::uint32_t rounded_count(double value) {
  const double r = std::round(value);
  if (!(r > 0.0)) return 0;
  if (r >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(r);
}

// What both forms share before any filtering: the copy for an unchanged
// size, the result, and pictures that need no arithmetic at all. Then
// passes(result) fills the result, false when memory is short.
template <class Passes>
std::optional<DecodedImage> resized(const SourceView& image, std::uint32_t width, std::uint32_t height,
                                    Passes passes) {
  if (width == image.width && height == image.height) return copy_of(image);
  auto result = DecodedImage::allocate(width, height, image.layout);
  if (!result || result->samples.size() == 0) return result;
  if (image.width == 0 || image.height == 0) {
    // No source samples along an axis: that pass has no taps and yields 0,
    // and the other pass only ever sums zeros.
    std::memset(result->samples.data(), 0, result->samples.size());
    return result;
  }
  if (!passes(*result)) return std::nullopt;
  return result;
}

std::optional<DecodedImage> reference_resize(const SourceView& image, std::uint32_t width,
                                             std::uint32_t height) {
  return resized(image, width, height,
                 [&](DecodedImage& result) { return detail::reference_resample(image, result); });
}

// Where there is no fast form, the reference gives the same samples.
std::optional<DecodedImage> vectorised_resize(const SourceView& image, std::uint32_t width,
                                              std::uint32_t height, VectorIsa isa,
                                              const ResampleLimits& limits = {}) {
#if defined(GLIMBRA_RESAMPLE_X86)
  return resized(image, width, height,
                 [&](DecodedImage& result) { return vector_resample(image, result, isa, limits); });
#else
  (void)isa;
  (void)limits;
  return reference_resize(image, width, height);
#endif
}

}  // namespace

namespace detail {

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
                           VectorIsa::Best);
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
  return detail::resize_exact_vectorised(image, width, height, VectorIsa::Best);
}

}  // namespace glimbra::imaging
