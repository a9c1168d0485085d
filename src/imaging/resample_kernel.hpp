// The pieces of the Lanczos3 resampler that tests look at directly.
//
// Every value here is computed in single precision, one rounding per
// operation, in a fixed order: the fast passes and the plain reference below
// must agree to the bit, so nothing may be reassociated or fused (the build
// passes -ffp-contract=off).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "imaging/image.hpp"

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

// The unhurried form of resize_exact: one output sample at a time, straight
// from the definition. It exists so that the fast passes have something to
// be compared with.
std::optional<DecodedImage> resize_exact_reference(const DecodedImage& image, std::uint32_t width,
                                                   std::uint32_t height);

// resize_exact with a choice of vector unit, so that tests can hold each
// one against the reference. A unit the processor lacks falls back to the
// best one below it; Best is what resize_exact uses.
enum class VectorIsa { Sse2, Avx2, Best };
std::optional<DecodedImage> resize_exact_vectorised(const DecodedImage& image, std::uint32_t width,
                                                    std::uint32_t height, VectorIsa isa);

}  // namespace glimbra::imaging::detail
