// The pieces of the Lanczos3 resampler that tests look at directly.
//
// Every value here is computed in single precision, one rounding per
// operation, in a fixed order: the fast passes and the plain reference below
// must agree to the bit, so nothing may be reassociated or fused (the build
// passes -ffp-contract=off).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "imaging/image.hpp"
#include "imaging/resample.hpp"

namespace glimbra::imaging::detail {

// The float nearest to π; sinc is built on it and on the single-precision
// sine, which is why K(1) and K(2) come out near 1e-8 instead of 0.
inline constexpr float kPi = 3.14159265358979323846f;
inline constexpr float kLanczosSupport = 3.0f;

// sinc(x) · sinc(x / 3) for |x| < 3, else 0 (NaN included).
float lanczos3(float x);

// The taps of every output position of one pass from n to m samples. The
// weights of position o are weights[o * stride .. o * stride + count[o]),
// for source samples first[o] onwards; they are normalised by their own sum,
// so a window cut short by an edge still sums to one.
struct PassWeights {
  std::uint32_t stride = 0;
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;
};

// Nothing when memory is short. m = 0 gives no positions; n = 0 gives
// positions without taps.
std::optional<PassWeights> pass_weights(std::uint32_t n, std::uint32_t m);

// The weights of position o of a pass from n to m samples as the fast passes
// make them: the whole window, or taps [t0, t1) alone from the window's
// normaliser, as for a window too long to hold. They must equal
// pass_weights' to the bit. Empty when the window has no taps.
std::vector<float> fast_pass_weights(std::uint32_t n, std::uint32_t m, std::uint32_t o);
std::vector<float> fast_pass_weights(std::uint32_t n, std::uint32_t m, std::uint32_t o, std::uint32_t t0,
                                     std::uint32_t t1);

// The unhurried form of resize_exact: one output sample at a time, straight
// from the definition. It exists so that the fast passes have something to
// be compared with.
std::optional<DecodedImage> resize_exact_reference(const DecodedImage& image, std::uint32_t width,
                                                   std::uint32_t height);

// The vector units the fast passes are written for, narrowest first. A unit
// the processor lacks falls back to the widest one below it that it has, so
// asking for the widest, Best, gets the most the processor offers: that is
// what resize_exact asks for. Tests ask for each one in turn to hold it
// against the reference.
enum class VectorIsa { Sse2, Avx2, Avx512, Best = Avx512 };

// resize_exact with a choice of vector unit.
std::optional<DecodedImage> resize_exact_vectorised(const DecodedImage& image, std::uint32_t width,
                                                    std::uint32_t height, VectorIsa isa);

// What the fast passes hold at a time, beside the result. The intermediate
// is made a strip of source columns at a time, the weights of a position
// with more taps than a chunk are made a chunk at a time, and the weights of
// the second pass are kept whole only when they are small beside a fixed
// allowance or the result; otherwise each band makes the ones it needs. None
// of it changes a sample: every sum still runs over the same taps in the
// same order. The defaults keep pictures of ordinary width to one strip.
struct ResampleLimits {
  std::uint32_t strip_columns = 16384;
  std::uint32_t tap_chunk = 16384;
  std::uint64_t table_bytes = std::uint64_t{16} << 20;
  std::uint32_t table_per_result = 2;
};

// resize_exact_vectorised within other limits, so that tests can force many
// strips and chunks on small pictures.
std::optional<DecodedImage> resize_exact_limited(const DecodedImage& image, std::uint32_t width,
                                                 std::uint32_t height, VectorIsa isa,
                                                 const ResampleLimits& limits);

// RowResize::start within other limits and on a chosen unit.
std::unique_ptr<RowResize> row_resize_limited(std::uint32_t source_width, std::uint32_t source_height,
                                              SampleLayout layout, std::uint32_t x, std::uint32_t y,
                                              std::uint32_t crop_width, std::uint32_t crop_height,
                                              std::uint32_t width, std::uint32_t height, VectorIsa isa,
                                              const ResampleLimits& limits);

}  // namespace glimbra::imaging::detail
