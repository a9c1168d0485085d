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
#include <memory>
#include <vector>

#include "imaging/resample_internal.hpp"

namespace glimbra::imaging {
namespace {

using detail::PassGeometry;
using detail::ResampleLimits;
using detail::SourceView;
using detail::VectorIsa;

// The crop rectangle clamped into a picture of width × height:
// x′ = min(x, W), y′ = min(y, H), and the sides cut at the picture's edges.
struct Crop {
  std::uint32_t left, top, width, height;
};

Crop clamped_crop(std::uint32_t picture_width, std::uint32_t picture_height, std::uint32_t x, std::uint32_t y,
                  std::uint32_t width, std::uint32_t height) {
  const std::uint32_t left = std::min(x, picture_width);
  const std::uint32_t top = std::min(y, picture_height);
  return {left, top, std::min(width, picture_width - left), std::min(height, picture_height - top)};
}

SourceView view_of(const DecodedImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                   std::uint32_t height) {
  const Crop crop = clamped_crop(image.width, image.height, x, y, width, height);
  SourceView view;
  view.stride = image.row_bytes();
  view.width = crop.width;
  view.height = crop.height;
  view.layout = image.layout;
  if (image.samples.size() != 0) {
    view.origin =
        image.samples.data() + crop.top * view.stride + std::size_t(crop.left) * bytes_per_pixel(image.layout);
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

// Whether a crop resized to width × height needs the filter at all: what
// needs none (a side without pixels, the crop's own size) is left to the
// whole picture.
bool filters_rows(const Crop& crop, std::uint32_t width, std::uint32_t height) {
  if (crop.width == 0 || crop.height == 0 || width == 0 || height == 0) return false;
  return crop.width != width || crop.height != height;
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

// Where the first pass finds its source rows: a picture, whose rows follow
// one another, or a ring that a streaming source fills, where row r sits in
// slot r mod capacity. Addresses point at the first column that is resized.
struct SourceRows {
  const std::byte* base = nullptr;
  std::size_t stride = 0;
  std::uint32_t capacity = UINT32_MAX;  // a picture never wraps

  const std::byte* at(std::uint32_t r) const { return base + std::size_t(r % capacity) * stride; }
  // How many rows from r on lie one after another in memory.
  std::uint32_t before_wrap(std::uint32_t r) const { return capacity - r % capacity; }
};

// Both passes for one band of output rows at a time, and within a band strip
// by strip. A strip's first pass fills the band for its source columns; then
// every output column whose window meets the strip adds the strip's taps to
// its sums, and is stored once its window is complete. Sums of windows that
// go on into the next strip are carried over. The buffers are made once for
// all bands.
class BandPasses {
 public:
  virtual ~BandPasses() = default;
  // Output rows [y, y + kBandRows) cut at the result's height, from the
  // rows their windows need.
  virtual void band(std::uint32_t y, const SourceRows& rows) = 0;
};

template <class T, unsigned C>
class TypedBandPasses final : public BandPasses {
 public:
  TypedBandPasses(std::uint32_t width, SampleLayout layout, DecodedImage& dst, const PassGeometry& vertical,
                  const HorizontalPlan& horizontal, VectorIsa isa, std::uint32_t strip, std::uint32_t chunk)
      : w_(width),
        dst_(dst),
        vertical_(vertical),
        horizontal_(horizontal),
        isa_(isa),
        strip_(strip),
        chunk_(chunk),
        whole_table_(!horizontal.table.empty()),
        carry_slots_(std::max<std::size_t>(horizontal.carried, 1)),
        max_(detail::max_sample(layout)) {}

  // False when memory is short. Throws std::bad_alloc as well.
  bool allocate() {
    // The band starts zeroed so that the rows a short last band leaves
    // unused hold ordinary numbers rather than whatever the allocator left.
    band_ = SampleBuffer::allocate(std::size_t(strip_) * kBandColumn * sizeof(float));
    packed_ = SampleBuffer::allocate(std::size_t(strip_) * C * sizeof(float));
    sums_ = SampleBuffer::allocate(kSumColumns * kBandColumn * sizeof(float));
    carry_ = SampleBuffer::allocate(2 * carry_slots_ * kBandColumn * sizeof(float));
    // Each row's weights of the band, and one chunk for a row whose window
    // is longer than a chunk.
    row_weights_ = SampleBuffer::allocate((kBandRows + 1) * std::size_t(chunk_) * sizeof(float));
    // The second pass's weights for a group of columns within a strip, when
    // they are not kept whole: one column's taps in a strip always fit.
    column_weights_ = SampleBuffer::allocate(whole_table_ ? 0 : std::size_t(strip_) * sizeof(float));
    if (!band_ || !packed_ || !sums_ || !carry_ || !row_weights_ || !column_weights_) return false;
    std::memset(band_->data(), 0, band_->size());
    runs_.resize(kSumColumns);
    return true;
  }

  void band(std::uint32_t y, const SourceRows& rows) override {
    const std::uint32_t band_rows = std::min(kBandRows, dst_.height - y);
    float* const band_at = band_->as<float>();
    float* const line = packed_->as<float>();
    float* const chunk_weights = row_weights_->as<float>() + std::size_t(kBandRows) * chunk_;
    PassGeometry::Window windows[kBandRows];
    float norms[kBandRows] = {};
    for (std::uint32_t r = 0; r < band_rows; ++r) {
      windows[r] = vertical_.window(y + r);
      if (windows[r].count <= chunk_) {
        vertical_.weights(y + r, windows[r], row_weights_->as<float>() + std::size_t(r) * chunk_);
      } else {
        norms[r] = vertical_.normaliser(y + r, windows[r]);
      }
    }

    std::uint32_t open = 0;  // the first output column not yet stored
    float* carry_in = carry_->as<float>();
    float* carry_out = carry_in + carry_slots_ * kBandColumn;
    for (std::uint64_t strip_begin = 0; strip_begin < w_ && open < dst_.width; strip_begin += strip_) {
      const auto begin = static_cast<std::uint32_t>(strip_begin);
      const auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(w_, strip_begin + strip_));
      if (horizontal_.first[open] >= end) continue;  // no window reaches into this strip
      const std::size_t samples = std::size_t(end - begin) * C;
      const std::size_t column_offset = std::size_t(begin) * C * sizeof(T);

      for (std::uint32_t r = 0; r < band_rows; ++r) {
        const PassGeometry::Window& window = windows[r];
        if (window.count <= chunk_) {
          first_pass(rows, column_offset, window.first, window.count,
                     row_weights_->as<float>() + std::size_t(r) * chunk_, samples, line, false);
        } else {
          for (std::uint64_t t0 = 0; t0 < window.count; t0 += chunk_) {
            const auto from = static_cast<std::uint32_t>(t0);
            const auto to = static_cast<std::uint32_t>(std::min<std::uint64_t>(window.count, t0 + chunk_));
            vertical_.weights(y + r, window, norms[r], from, to, chunk_weights);
            first_pass(rows, column_offset, window.first + from, to - from, chunk_weights, samples, line,
                       from != 0);
          }
        }
        // Spread the packed channels over the four lanes of row r; the spare
        // lanes get the layout's maximum and are never read back.
        float* slot = band_at + r * 4;
        const float* from = line;
        for (std::uint32_t x = 0; x < end - begin; ++x, slot += kBandColumn, from += C) {
          #pragma GCC unroll 4
          for (unsigned c = 0; c < 4; ++c) slot[c] = c < C ? from[c] : max_;
        }
      }

      std::uint32_t o = open;
      std::size_t kept = 0;  // columns carried into the next strip
      while (o < dst_.width && horizontal_.first[o] < end) {
        const std::uint32_t group = o;
        std::size_t n = 0;
        std::size_t made = 0;
        for (; o < dst_.width && horizontal_.first[o] < end && n < kSumColumns; ++o) {
          const std::uint32_t first = horizontal_.first[o];
          const std::uint32_t stop = horizontal_.end[o];
          const std::uint32_t from = std::max(first, begin);
          const std::uint32_t to = std::min(stop, end);
          ColumnRun& run = runs_[n];
          if (whole_table_) {
            run.weights = horizontal_.table.data() + std::size_t(o) * horizontal_.stride + (from - first);
          } else {
            if (made + (to - from) > strip_) break;
            float* at = column_weights_->as<float>() + made;
            horizontal_.geometry.weights(o, {first, stop - first}, horizontal_.norm[o], from - first, to - first,
                                         at);
            run.weights = at;
            made += to - from;
          }
          run.column = band_at + std::size_t(from - begin) * kBandColumn;
          run.count = to - from;
          run.init = first < begin ? carry_in + std::size_t(o - open) * kBandColumn : nullptr;
          run.sums = stop > end ? carry_out + kept++ * kBandColumn : sums_->as<float>() + n * kBandColumn;
          ++n;
        }
        detail::horizontal_runs(runs_.data(), n, isa_);
        // Windows end in step with their column, so the group's complete
        // columns come first and the carried ones after them.
        std::size_t complete = 0;
        while (complete < n && horizontal_.end[group + complete] <= end) ++complete;
        const BandPixels to{dst_.row(y) + std::size_t(group) * C * sizeof(T), dst_.row_bytes(), band_rows};
        detail::store_columns<T, C>(runs_.data(), complete, to, max_);
      }
      open = o - static_cast<std::uint32_t>(kept);
      std::swap(carry_in, carry_out);
    }
  }

 private:
  // Σ weights × rows [first, first + count) into line, in tap order; a run
  // of rows that wraps around a ring is summed in two pieces, the second
  // continuing the first's sums, so the order of operations stays the same.
  void first_pass(const SourceRows& rows, std::size_t column_offset, std::uint32_t first, std::uint32_t count,
                  const float* weights, std::size_t samples, float* line, bool continued) const {
    while (count != 0) {
      const std::uint32_t n = std::min(count, rows.before_wrap(first));
      const VerticalTaps taps{rows.at(first) + column_offset, rows.stride, n, weights};
      if (continued) {
        detail::vertical_line<T, true>(taps, samples, line, isa_);
      } else {
        detail::vertical_line<T, false>(taps, samples, line, isa_);
      }
      continued = true;
      first += n;
      count -= n;
      weights += n;
    }
  }

  std::uint32_t w_;
  DecodedImage& dst_;
  const PassGeometry& vertical_;
  const HorizontalPlan& horizontal_;
  VectorIsa isa_;
  std::uint32_t strip_;
  std::uint32_t chunk_;
  bool whole_table_;
  std::size_t carry_slots_;
  float max_;
  std::optional<SampleBuffer> band_, packed_, sums_, carry_, row_weights_, column_weights_;
  std::vector<ColumnRun> runs_;
};

// The passes for a source `width` columns wide in `layout`; nothing when
// memory is short. Throws std::bad_alloc as well.
std::unique_ptr<BandPasses> band_passes(std::uint32_t width, SampleLayout layout, DecodedImage& dst,
                                        const PassGeometry& vertical, const HorizontalPlan& horizontal,
                                        VectorIsa isa, std::uint32_t strip, std::uint32_t chunk) {
  const auto made = [&]<class T, unsigned C>() -> std::unique_ptr<BandPasses> {
    auto passes = std::make_unique<TypedBandPasses<T, C>>(width, layout, dst, vertical, horizontal, isa, strip,
                                                          chunk);
    if (!passes->allocate()) return nullptr;
    return passes;
  };
  switch (layout) {
    case SampleLayout::Grey8: return made.template operator()<std::uint8_t, 1>();
    case SampleLayout::GreyAlpha8: return made.template operator()<std::uint8_t, 2>();
    case SampleLayout::Rgb8: return made.template operator()<std::uint8_t, 3>();
    case SampleLayout::Rgba8: return made.template operator()<std::uint8_t, 4>();
    case SampleLayout::Grey16: return made.template operator()<std::uint16_t, 1>();
    case SampleLayout::GreyAlpha16: return made.template operator()<std::uint16_t, 2>();
    case SampleLayout::Rgb16: return made.template operator()<std::uint16_t, 3>();
    case SampleLayout::Rgba16: return made.template operator()<std::uint16_t, 4>();
    case SampleLayout::RgbF32: return made.template operator()<float, 3>();
    case SampleLayout::RgbaF32: return made.template operator()<float, 4>();
  }
  return nullptr;
}

// What a resize holds for all its bands: the plan of each pass and the
// passes' buffers, on the unit asked for or the widest one below it that the
// processor has.
struct FastResize {
  FastResize(const FastResize&) = delete;
  FastResize& operator=(const FastResize&) = delete;
  FastResize(std::uint32_t source_width, std::uint32_t source_height, DecodedImage& dst, VectorIsa isa,
             const ResampleLimits& limits)
      : strip(std::clamp(limits.strip_columns, 1u, source_width)),
        chunk(std::max(limits.tap_chunk, 1u)),
        horizontal(plan_horizontal(source_width, dst.width, strip,
                                   std::max<unsigned __int128>(limits.table_bytes,
                                                               static_cast<unsigned __int128>(dst.samples.size()) *
                                                                   limits.table_per_result))),
        vertical(source_height, dst.height),
        passes(band_passes(source_width, dst.layout, dst, vertical, horizontal, std::min(isa, widest_isa()),
                           strip, chunk)) {}

  std::uint32_t strip;
  std::uint32_t chunk;
  HorizontalPlan horizontal;
  PassGeometry vertical;
  std::unique_ptr<BandPasses> passes;
};

// The fast form into `dst`. False when memory is short.
bool vector_resample(const SourceView& src, DecodedImage& dst, VectorIsa isa, const ResampleLimits& limits) {
  try {
    FastResize resize(src.width, src.height, dst, isa, limits);
    if (!resize.passes) return false;
    const SourceRows rows{src.origin, src.row_bytes()};
    for (std::uint32_t y = 0; y < dst.height; y += kBandRows) resize.passes->band(y, rows);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The rows of the crop arrive one by one into a ring just deep enough for
// the band whose windows reach furthest; each band of output rows is made as
// soon as the last row its windows need has arrived, from the same taps in
// the same order as from a whole picture.
class RingResize final : public RowResize {
 public:
  RingResize(DecodedImage result, std::uint32_t source_width, SampleLayout layout, const Crop& crop, VectorIsa isa,
             const ResampleLimits& limits)
      : result_(std::move(result)),
        fast_(crop.width, crop.height, result_, isa, limits),
        row_bytes_(std::size_t(source_width) * bytes_per_pixel(layout)),
        left_bytes_(std::size_t(crop.left) * bytes_per_pixel(layout)),
        top_(crop.top),
        crop_height_(crop.height) {}

  // False when memory is short.
  bool allocate() {
    if (!fast_.passes) return false;
    std::uint32_t deepest = 1;
    for (std::uint32_t y = 0; y < result_.height; y += kBandRows) {
      deepest = std::max(deepest, band_end(y) - fast_.vertical.window(y).first);
    }
    capacity_ = std::min(deepest, crop_height_);
    const auto ring_bytes = static_cast<unsigned __int128>(capacity_) * row_bytes_;
    if (ring_bytes > SIZE_MAX) return false;
    ring_ = SampleBuffer::allocate(static_cast<std::size_t>(ring_bytes));
    spare_ = SampleBuffer::allocate(row_bytes_);
    return ring_ && spare_;
  }

  std::byte* row(std::uint32_t y) override {
    if (y < top_ || y - top_ >= crop_height_) return spare_->data();  // outside the crop
    return ring_->data() + std::size_t((y - top_) % capacity_) * row_bytes_;
  }

  void row_written(std::uint32_t y) override {
    if (y < top_ || y - top_ >= crop_height_) return;
    const std::uint32_t arrived = y - top_ + 1;
    const SourceRows rows{ring_->data() + left_bytes_, row_bytes_, capacity_};
    while (next_band_ < result_.height && band_end(next_band_) <= arrived) {
      fast_.passes->band(next_band_, rows);
      next_band_ += std::min(kBandRows, result_.height - next_band_);
    }
  }

  std::optional<DecodedImage> finish() override {
    if (next_band_ < result_.height) return std::nullopt;
    return std::move(result_);
  }

 private:
  // One past the last source row that the band from output row y needs.
  std::uint32_t band_end(std::uint32_t y) const {
    const auto last = fast_.vertical.window(std::min(y + kBandRows, result_.height) - 1);
    return last.first + last.count;
  }

  DecodedImage result_;
  FastResize fast_;
  std::size_t row_bytes_;
  std::size_t left_bytes_;
  std::uint32_t top_;
  std::uint32_t crop_height_;
  std::uint32_t capacity_ = 1;
  std::uint32_t next_band_ = 0;
  std::optional<SampleBuffer> ring_, spare_;
};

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

std::unique_ptr<RowResize> detail::row_resize_limited(std::uint32_t source_width, std::uint32_t source_height,
                                                      SampleLayout layout, std::uint32_t x, std::uint32_t y,
                                                      std::uint32_t crop_width, std::uint32_t crop_height,
                                                      std::uint32_t width, std::uint32_t height, VectorIsa isa,
                                                      const ResampleLimits& limits) {
#if defined(GLIMBRA_RESAMPLE_X86)
  const Crop crop = clamped_crop(source_width, source_height, x, y, crop_width, crop_height);
  if (!filters_rows(crop, width, height)) return nullptr;
  try {
    auto result = DecodedImage::allocate(width, height, layout);
    if (!result) return nullptr;
    auto resize = std::make_unique<RingResize>(std::move(*result), source_width, layout, crop, isa, limits);
    if (!resize->allocate()) return nullptr;
    return resize;
  } catch (const std::exception&) {
    return nullptr;
  }
#else
  (void)source_width, (void)source_height, (void)layout, (void)x, (void)y, (void)crop_width, (void)crop_height;
  (void)width, (void)height, (void)isa, (void)limits;
  return nullptr;
#endif
}

bool RowResize::takes(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t x, std::uint32_t y,
                      std::uint32_t crop_width, std::uint32_t crop_height, std::uint32_t width,
                      std::uint32_t height) {
#if defined(GLIMBRA_RESAMPLE_X86)
  return filters_rows(clamped_crop(source_width, source_height, x, y, crop_width, crop_height), width, height);
#else
  (void)source_width, (void)source_height, (void)x, (void)y, (void)crop_width, (void)crop_height;
  (void)width, (void)height;
  return false;
#endif
}

std::uint64_t resize_working_bytes(std::uint32_t source_width, std::uint32_t source_height, SampleLayout layout,
                                   std::uint32_t x, std::uint32_t y, std::uint32_t crop_width,
                                   std::uint32_t crop_height, std::uint32_t width, std::uint32_t height,
                                   bool rows) {
  using Bytes = WideBytes;
  const Crop crop = clamped_crop(source_width, source_height, x, y, crop_width, crop_height);
  const Bytes result = Bytes(width) * height * bytes_per_pixel(layout);
  // A copy, or a result that no pass fills, is the result alone.
  if (!filters_rows(crop, width, height)) return saturated_bytes(result);

  // A window of a pass from n to m samples spans 2 × reach + 2 taps at most,
  // reach being 3 × max(n / m, 1); ⌈n / m⌉ bounds the float ratio, with
  // room for its rounding.
  const auto most_taps = [](std::uint32_t n, std::uint32_t m) {
    const Bytes ratio = std::max<Bytes>((Bytes(n) + m - 1) / m, 1);
    return std::min<Bytes>(6 * ratio + ratio / 1024 + 8, n);
  };
  const Bytes vertical_taps = most_taps(crop.height, height);
  const Bytes horizontal_taps = most_taps(crop.width, width);
  Bytes working = 0;
#if defined(GLIMBRA_RESAMPLE_X86)
  // The second pass's plan: each column's window, and its weights whole or
  // its normaliser (plan_horizontal).
  const ResampleLimits limits;
  const Bytes table_limit = std::max<Bytes>(limits.table_bytes, result * limits.table_per_result);
  working += Bytes(width) * 3 * sizeof(std::uint32_t) +
             std::min<Bytes>(Bytes(width) * horizontal_taps * sizeof(float), table_limit);
  // The band passes' buffers (TypedBandPasses::allocate): the band, a
  // packed line and the weights of one strip, the sums, the carried sums of
  // the columns whose windows cross a strip's edge, the rows' weights.
  const Bytes strip = std::clamp(limits.strip_columns, 1u, crop.width);
  const Bytes carried = std::min<Bytes>(width, (horizontal_taps * width + crop.width - 1) / crop.width + 3);
  working += strip * (kBandColumn + channel_count(layout) + 1) * sizeof(float) +
             Bytes(kSumColumns) * (kBandColumn * sizeof(float) + sizeof(ColumnRun)) +
             2 * std::max<Bytes>(carried, 1) * kBandColumn * sizeof(float) +
             Bytes(kBandRows + 1) * std::max(limits.tap_chunk, 1u) * sizeof(float);
  if (rows) {
    // The ring holds the rows the band that reaches furthest needs, whole
    // source rows, and one spare row takes the rows outside the crop.
    const Bytes ratio = (Bytes(crop.height) + height - 1) / height;
    const Bytes depth = std::min<Bytes>(crop.height, (kBandRows - 1) * ratio + vertical_taps + 2);
    working += (depth + 1) * source_width * bytes_per_pixel(layout);
  }
#else
  // The reference: the whole intermediate and both passes' weights.
  if (rows) return UINT64_MAX;
  working += Bytes(crop.width) * height * 4 * sizeof(float) +
             (Bytes(height) * vertical_taps + Bytes(width) * horizontal_taps) * sizeof(float) +
             (Bytes(height) + width) * 2 * sizeof(std::uint32_t);
#endif
  // The objects around the buffers, and what the allocator rounds up.
  constexpr Bytes kSmallThings = 64 * 1024;
  return saturated_bytes(result + working + kSmallThings);
}

std::unique_ptr<RowResize> RowResize::start(std::uint32_t source_width, std::uint32_t source_height,
                                            SampleLayout layout, std::uint32_t x, std::uint32_t y,
                                            std::uint32_t crop_width, std::uint32_t crop_height,
                                            std::uint32_t width, std::uint32_t height) {
  return detail::row_resize_limited(source_width, source_height, layout, x, y, crop_width, crop_height, width,
                                    height, VectorIsa::Best, {});
}

}  // namespace glimbra::imaging
