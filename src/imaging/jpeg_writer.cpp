#include "imaging/jpeg_writer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace glimbra::imaging {
namespace {

// T.81 Annex K, Tables K.1 and K.2, in natural (row-major) order.
constexpr std::uint8_t kLuminanceQuant[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,   //
    12, 12, 14, 19, 26,  58,  60,  55,   //
    14, 13, 16, 24, 40,  57,  69,  56,   //
    14, 17, 22, 29, 51,  87,  80,  62,   //
    18, 22, 37, 56, 68,  109, 103, 77,   //
    24, 35, 55, 64, 81,  104, 113, 92,   //
    49, 64, 78, 87, 103, 121, 120, 101,  //
    72, 92, 95, 98, 112, 100, 103, 99,
};
constexpr std::uint8_t kChrominanceQuant[64] = {
    17, 18, 24, 47, 99, 99, 99, 99,  //
    18, 21, 26, 66, 99, 99, 99, 99,  //
    24, 26, 56, 99, 99, 99, 99, 99,  //
    47, 66, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,
};

// Natural index of the k-th coefficient in zig-zag order.
constexpr std::uint8_t kZigZag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,   //
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,  //
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,  //
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// The typical Huffman tables of T.81 Annex K.3 (Tables K.3 to K.6): code
// counts per length 1..16, then the symbols in code order.
struct HuffmanTable {
  std::uint8_t counts[16];
  std::uint8_t symbols[162];
  unsigned symbol_count;
};

constexpr HuffmanTable kLuminanceDc = {
    {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
    12,
};
constexpr HuffmanTable kChrominanceDc = {
    {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
    12,
};
constexpr HuffmanTable kLuminanceAc = {
    {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
    {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
     0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
     0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
     0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
     0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
     0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
     0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
     0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
     0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
     0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
     0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa},
    162,
};
constexpr HuffmanTable kChrominanceAc = {
    {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
    {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
     0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
     0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
     0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
     0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
     0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
     0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
     0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
     0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
     0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
     0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa},
    162,
};

// Code and length per symbol, derived as T.81 Annex C does (codes of one
// length are consecutive; moving to the next length doubles the code).
struct HuffmanCodes {
  std::uint16_t code[256] = {};
  std::uint8_t length[256] = {};
};

constexpr HuffmanCodes derive_codes(const HuffmanTable& table) {
  HuffmanCodes codes;
  unsigned code = 0;
  unsigned k = 0;
  for (unsigned len = 1; len <= 16; ++len) {
    for (unsigned i = 0; i < table.counts[len - 1]; ++i, ++k) {
      codes.code[table.symbols[k]] = static_cast<std::uint16_t>(code++);
      codes.length[table.symbols[k]] = static_cast<std::uint8_t>(len);
    }
    code <<= 1;
  }
  return codes;
}

constexpr HuffmanCodes kLuminanceDcCodes = derive_codes(kLuminanceDc);
constexpr HuffmanCodes kLuminanceAcCodes = derive_codes(kLuminanceAc);
constexpr HuffmanCodes kChrominanceDcCodes = derive_codes(kChrominanceDc);
constexpr HuffmanCodes kChrominanceAcCodes = derive_codes(kChrominanceAc);

// Quality 75 is the libjpeg-style scale factor 50 %.
constexpr std::uint8_t scaled_quant(std::uint8_t v) {
  return static_cast<std::uint8_t>(std::clamp((v * 50 + 50) / 100, 1, 255));
}

constexpr std::size_t kOutputBufferSize = 64 * 1024;
// Room kept free for one block position (three blocks): a block codes to at
// most 22 + 63 × 26 bits, 208 bytes, 416 when every byte is stuffed, and one
// 64-bit word may be in flight.
constexpr std::size_t kBlockMargin = 4096;

// Collects the file in a local buffer and hands it to the sink in large
// pieces; after a failed write it only counts as failed.
class Output {
 public:
  Output(ByteSink& sink, std::uint8_t* buffer) : sink_(sink), buffer_(buffer) {}

  bool ok() const { return ok_; }

  void byte(std::uint8_t b) { buffer_[pos_++] = b; }
  void word(unsigned v) {
    byte(static_cast<std::uint8_t>(v >> 8));
    byte(static_cast<std::uint8_t>(v));
  }
  void bytes(const void* data, std::size_t size) {
    std::memcpy(buffer_ + pos_, data, size);
    pos_ += size;
  }

  // Keeps room for the coded data of one block position.
  void reserve_block() {
    if (pos_ > kOutputBufferSize - kBlockMargin) flush();
  }

  void flush() {
    if (pos_ != 0 && ok_) ok_ = sink_.write(buffer_, pos_);
    pos_ = 0;
  }

  // Appends the eight bytes of `word`, most significant first, each 0xFF
  // followed by a stuffed 0x00.
  void coded_word(std::uint64_t word) {
    // A byte of `word` is 0xFF exactly when the same byte of ~word is zero.
    const std::uint64_t inverted = ~word;
    const bool has_ff =
        ((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) != 0;
    if (!has_ff) {
      const std::uint64_t big = to_big_endian(word);
      std::memcpy(buffer_ + pos_, &big, 8);
      pos_ += 8;
      return;
    }
    for (int shift = 56; shift >= 0; shift -= 8) coded_byte(static_cast<std::uint8_t>(word >> shift));
  }

  void coded_byte(std::uint8_t b) {
    buffer_[pos_++] = b;
    if (b == 0xFF) buffer_[pos_++] = 0;
  }

 private:
  static std::uint64_t to_big_endian(std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(v);
    return v;
  }

  ByteSink& sink_;
  std::uint8_t* buffer_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// Huffman bits, packed from the top of a 64-bit word. The low bits of the
// word may hold stale bits above the newest code; they are shifted out before
// the word is written, so codes are never masked on the way in.
class BitWriter {
 public:
  explicit BitWriter(Output& out) : out_(out) {}

  // `length` ≤ 32; `bits` holds nothing above `length`.
  void put(std::uint32_t bits, unsigned length) {
    if (length < free_) {
      word_ = (word_ << length) | bits;
      free_ -= length;
      return;
    }
    const unsigned rest = length - free_;
    word_ = (word_ << free_) | (bits >> rest);
    out_.coded_word(word_);
    word_ = bits;
    free_ = 64 - rest;
  }

  // Pads the last byte with 1 bits and writes what is left.
  void finish() {
    const unsigned pending = (64 - free_) % 8;
    if (pending != 0) put((1u << (8 - pending)) - 1, 8 - pending);
    const unsigned used = 64 - free_;
    for (unsigned shift = used; shift >= 8; shift -= 8) {
      out_.coded_byte(static_cast<std::uint8_t>(word_ >> (shift - 8)));
    }
    free_ = 64;
  }

 private:
  Output& out_;
  std::uint64_t word_ = 0;
  unsigned free_ = 64;
};

// Four floats or integers side by side; GCC and Clang lower these to SSE2
// (or whatever the target has) and do the same IEEE operations lane by lane
// as scalar code would, so the result does not depend on the machine.
using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));

// Coefficient (vertical frequency v, horizontal u) as the DCT leaves it:
// at [u * 8 + v], the transpose of the natural order.
constexpr unsigned transposed(unsigned natural) { return (natural & 7) * 8 + (natural >> 3); }

constexpr std::array<std::uint8_t, 64> make_zigzag_transposed() {
  std::array<std::uint8_t, 64> table{};
  for (unsigned k = 0; k < 64; ++k) table[k] = static_cast<std::uint8_t>(transposed(kZigZag[k]));
  return table;
}
constexpr std::array<std::uint8_t, 64> kZigZagTransposed = make_zigzag_transposed();

// Per component: its quantisation divisors in the DCT's layout, and its
// Huffman tables.
struct ComponentCoder {
  F4 divisors[16];
  const HuffmanCodes* dc;
  const HuffmanCodes* ac;
  int last_dc = 0;
};

// The AAN DCT leaves each coefficient too large by aan[v] · aan[u] · 8, with
// aan[k] = cos(k π / 16) · √2 (1 for k = 0); that factor goes into the
// divisor together with the quantiser.
void make_divisors(const std::uint8_t* quant_natural, F4* divisors) {
  double aan[8];
  aan[0] = 1.0;
  for (int k = 1; k < 8; ++k) aan[k] = std::cos(k * 3.14159265358979323846 / 16.0) * std::sqrt(2.0);
  float flat[64];
  for (unsigned natural = 0; natural < 64; ++natural) {
    const double q = scaled_quant(quant_natural[natural]);
    flat[transposed(natural)] = static_cast<float>(1.0 / (q * aan[natural >> 3] * aan[natural & 7] * 8.0));
  }
  std::memcpy(divisors, flat, sizeof flat);
}

// One-dimensional AAN forward DCT (Arai, Agui and Nakajima; the flow graph of
// Pennebaker and Mitchell, fig. 4-8) down the eight rows d[0..7]: every lane
// is an independent transform.
template <class V>
inline void aan_pass(V* d) {
  const V tmp0 = d[0] + d[7];
  const V tmp7 = d[0] - d[7];
  const V tmp1 = d[1] + d[6];
  const V tmp6 = d[1] - d[6];
  const V tmp2 = d[2] + d[5];
  const V tmp5 = d[2] - d[5];
  const V tmp3 = d[3] + d[4];
  const V tmp4 = d[3] - d[4];

  const V tmp10 = tmp0 + tmp3;
  const V tmp13 = tmp0 - tmp3;
  const V tmp11 = tmp1 + tmp2;
  const V tmp12 = tmp1 - tmp2;
  d[0] = tmp10 + tmp11;
  d[4] = tmp10 - tmp11;
  const V z1 = (tmp12 + tmp13) * 0.707106781f;
  d[2] = tmp13 + z1;
  d[6] = tmp13 - z1;

  const V o10 = tmp4 + tmp5;
  const V o11 = tmp5 + tmp6;
  const V o12 = tmp6 + tmp7;
  const V z5 = (o10 - o12) * 0.382683433f;
  const V z2 = o10 * 0.541196100f + z5;
  const V z4 = o12 * 1.306562965f + z5;
  const V z3 = o11 * 0.707106781f;
  const V z11 = tmp7 + z3;
  const V z13 = tmp7 - z3;
  d[5] = z13 + z2;
  d[3] = z13 - z2;
  d[1] = z11 + z4;
  d[7] = z11 - z4;
}

inline void transpose4(F4& a, F4& b, F4& c, F4& d) {
  const F4 t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
  const F4 t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
  const F4 t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
  const F4 t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
  a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  b = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  c = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// Two 8-lane halves: left[r] holds columns 0..3 of row r, right[r] columns 4..7.
struct Block {
  F4 left[8];
  F4 right[8];
};

// Transposes the 8 × 8 block in place, as four 4 × 4 transposes.
inline void transpose8(Block& m) {
  transpose4(m.left[0], m.left[1], m.left[2], m.left[3]);
  transpose4(m.right[4], m.right[5], m.right[6], m.right[7]);
  transpose4(m.right[0], m.right[1], m.right[2], m.right[3]);
  transpose4(m.left[4], m.left[5], m.left[6], m.left[7]);
  for (int i = 0; i < 4; ++i) std::swap(m.right[i], m.left[i + 4]);
}

// Bit k set when zz[k] is not zero.
inline std::uint64_t nonzero_mask(const std::int16_t* zz) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  std::uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i lo = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(zz + 16 * i)), zero);
    const __m128i hi = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(zz + 16 * i + 8)), zero);
    const auto zeros = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)));
    mask |= static_cast<std::uint64_t>(~zeros & 0xFFFFu) << (16 * i);
  }
  return mask;
#else
  std::uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) mask |= static_cast<std::uint64_t>(zz[k] != 0) << k;
  return mask;
#endif
}

// Category and extra bits of a coefficient: a negative value is sent as
// value - 1 in its category's width (its one's complement).
inline std::uint32_t magnitude(std::int32_t v, unsigned& size) {
  const std::int32_t sign = v >> 31;
  const auto abs = static_cast<std::uint32_t>((v ^ sign) - sign);
  size = static_cast<unsigned>(std::bit_width(abs));
  return static_cast<std::uint32_t>(v + sign) & ((1u << size) - 1);
}

// Transforms, quantises and codes the 8 × 8 block of level-shifted samples at
// `samples` (row stride `stride` floats).
inline void encode_block(const float* samples, std::size_t stride, ComponentCoder& coder, BitWriter& bits) {
  Block m;
  for (int r = 0; r < 8; ++r) {
    std::memcpy(&m.left[r], samples + r * stride, sizeof(F4));
    std::memcpy(&m.right[r], samples + r * stride + 4, sizeof(F4));
  }
  aan_pass(m.left);  // down the columns: vertical frequencies
  aan_pass(m.right);
  transpose8(m);
  aan_pass(m.left);  // along the rows: horizontal frequencies, m[u][v]
  aan_pass(m.right);

  // Round to nearest by truncating a positive value: the coefficients stay
  // far inside ±16384.
  using S4 = std::int16_t __attribute__((vector_size(8)));
  alignas(16) std::int16_t q[64];
  for (int u = 0; u < 8; ++u) {
    const I4 lo = __builtin_convertvector(m.left[u] * coder.divisors[2 * u] + 16384.5f, I4) - 16384;
    const I4 hi = __builtin_convertvector(m.right[u] * coder.divisors[2 * u + 1] + 16384.5f, I4) - 16384;
    const S4 lo16 = __builtin_convertvector(lo, S4);
    const S4 hi16 = __builtin_convertvector(hi, S4);
    std::memcpy(q + u * 8, &lo16, sizeof lo16);
    std::memcpy(q + u * 8 + 4, &hi16, sizeof hi16);
  }

  alignas(16) std::int16_t zz[64];
  for (int k = 0; k < 64; ++k) zz[k] = q[kZigZagTransposed[k]];
  std::uint64_t nonzero = nonzero_mask(zz);

  unsigned size;
  const std::uint32_t dc_bits = magnitude(zz[0] - coder.last_dc, size);
  coder.last_dc = zz[0];
  bits.put((static_cast<std::uint32_t>(coder.dc->code[size]) << size) | dc_bits, coder.dc->length[size] + size);

  const HuffmanCodes& ac = *coder.ac;
  nonzero &= ~std::uint64_t{1};
  unsigned previous = 0;
  while (nonzero != 0) {
    const auto k = static_cast<unsigned>(std::countr_zero(nonzero));
    nonzero &= nonzero - 1;
    unsigned run = k - previous - 1;
    while (run >= 16) {
      bits.put(ac.code[0xF0], ac.length[0xF0]);
      run -= 16;
    }
    const std::uint32_t ac_bits = magnitude(zz[k], size);
    const unsigned symbol = (run << 4) | size;
    bits.put((static_cast<std::uint32_t>(ac.code[symbol]) << size) | ac_bits, ac.length[symbol] + size);
    previous = k;
  }
  if (previous != 63) bits.put(ac.code[0x00], ac.length[0x00]);
}

// Limits to lo .. hi without a branch (maxps and minps on x86).
template <class V>
inline V limit(V v, float lo, float hi) {
  v = v < lo ? lo : v;
  return v > hi ? hi : v;
}

// Each 8-bit sample as a float: a table load is cheaper than a conversion.
constexpr std::array<float, 256> make_sample_floats() {
  std::array<float, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<float>(i);
  return table;
}
constexpr std::array<float, 256> kSampleFloat = make_sample_floats();

// Fills one row of the Y, Cb and Cr planes, level-shifted by -128, from
// `pixels` (`step` bytes per pixel, red first) by the JFIF equations, and
// repeats the last pixel up to `padded` samples.
template <unsigned step>
void convert_colour_row(const std::uint8_t* pixels, std::uint32_t width, std::size_t padded, float* y,
                        float* cb, float* cr) {
  // Four pixels at a time; the samples are gathered one by one, the
  // arithmetic is done side by side.
  std::uint32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    const std::uint8_t* p = pixels + x * step;
    const float* f = kSampleFloat.data();
    const F4 r = {f[p[0]], f[p[step]], f[p[2 * step]], f[p[3 * step]]};
    const F4 g = {f[p[1]], f[p[step + 1]], f[p[2 * step + 1]], f[p[3 * step + 1]]};
    const F4 b = {f[p[2]], f[p[step + 2]], f[p[2 * step + 2]], f[p[3 * step + 2]]};
    // Limited to 0 .. 255 before the shift.
    const F4 vy = limit(0.299f * r + 0.587f * g + 0.114f * b, 0.0f, 255.0f) - 128.0f;
    const F4 vcb = limit(-0.1687f * r - 0.3313f * g + 0.5f * b, -128.0f, 127.0f);
    const F4 vcr = limit(0.5f * r - 0.4187f * g - 0.0813f * b, -128.0f, 127.0f);
    std::memcpy(y + x, &vy, sizeof vy);
    std::memcpy(cb + x, &vcb, sizeof vcb);
    std::memcpy(cr + x, &vcr, sizeof vcr);
  }
  for (; x < width; ++x) {
    const auto r = static_cast<float>(pixels[x * step]);
    const auto g = static_cast<float>(pixels[x * step + 1]);
    const auto b = static_cast<float>(pixels[x * step + 2]);
    y[x] = limit(0.299f * r + 0.587f * g + 0.114f * b, 0.0f, 255.0f) - 128.0f;
    cb[x] = limit(-0.1687f * r - 0.3313f * g + 0.5f * b, -128.0f, 127.0f);
    cr[x] = limit(0.5f * r - 0.4187f * g - 0.0813f * b, -128.0f, 127.0f);
  }
  std::fill(y + width, y + padded, y[width - 1]);
  std::fill(cb + width, cb + padded, cb[width - 1]);
  std::fill(cr + width, cr + padded, cr[width - 1]);
}

// The grey samples as they are, level-shifted, with the last one repeated.
template <unsigned step>
void convert_grey_row(const std::uint8_t* pixels, std::uint32_t width, std::size_t padded, float* grey) {
  for (std::uint32_t x = 0; x < width; ++x) grey[x] = static_cast<float>(pixels[x * step]) - 128.0f;
  std::fill(grey + width, grey + padded, grey[width - 1]);
}

void write_segment_header(Output& out, unsigned marker, unsigned length) {
  out.byte(0xFF);
  out.byte(static_cast<std::uint8_t>(marker));
  out.word(length);
}

void write_dqt(Output& out, unsigned id, const std::uint8_t* quant_natural) {
  write_segment_header(out, 0xDB, 2 + 1 + 64);
  out.byte(static_cast<std::uint8_t>(id));  // 8-bit entries
  for (unsigned k = 0; k < 64; ++k) out.byte(scaled_quant(quant_natural[kZigZag[k]]));
}

void write_dht(Output& out, unsigned table_class, unsigned id, const HuffmanTable& table) {
  write_segment_header(out, 0xC4, 2 + 1 + 16 + table.symbol_count);
  out.byte(static_cast<std::uint8_t>(table_class << 4 | id));
  out.bytes(table.counts, 16);
  out.bytes(table.symbols, table.symbol_count);
}

void write_headers(Output& out, const DecodedImage& image, unsigned components) {
  static constexpr std::uint8_t kJfif[] = {
      0xFF, 0xD8,                    // SOI
      0xFF, 0xE0, 0x00, 0x10,        // APP0, length 16
      'J',  'F',  'I',  'F',  0x00,  //
      0x01, 0x02,                    // version 1.02
      0x00,                          // no unit: the densities give the aspect ratio
      0x00, 0x01, 0x00, 0x01,        // X and Y density
      0x00, 0x00,                    // no thumbnail
  };
  out.bytes(kJfif, sizeof kJfif);

  write_segment_header(out, 0xC0, 8 + 3 * components);
  out.byte(8);
  out.word(image.height);
  out.word(image.width);
  out.byte(static_cast<std::uint8_t>(components));
  for (unsigned c = 0; c < components; ++c) {
    out.byte(static_cast<std::uint8_t>(c + 1));
    out.byte(0x11);
    out.byte(c == 0 ? 0 : 1);
  }

  write_dqt(out, 0, kLuminanceQuant);
  if (components == 3) write_dqt(out, 1, kChrominanceQuant);

  write_dht(out, 0, 0, kLuminanceDc);
  write_dht(out, 1, 0, kLuminanceAc);
  if (components == 3) {
    write_dht(out, 0, 1, kChrominanceDc);
    write_dht(out, 1, 1, kChrominanceAc);
  }

  write_segment_header(out, 0xDA, 6 + 2 * components);
  out.byte(static_cast<std::uint8_t>(components));
  for (unsigned c = 0; c < components; ++c) {
    out.byte(static_cast<std::uint8_t>(c + 1));
    out.byte(c == 0 ? 0x00 : 0x11);
  }
  out.byte(0);   // spectral selection start
  out.byte(63);  // and end
  out.byte(0);   // successive approximation
}

}  // namespace

bool jpeg_accepts_shape(SampleLayout layout, std::uint32_t width, std::uint32_t height) {
  return sample_type(layout) == SampleType::U8 && width != 0 && height != 0 && width <= 65535 && height <= 65535;
}

bool jpeg_accepts(const DecodedImage& image) {
  if (!jpeg_accepts_shape(image.layout, image.width, image.height)) return false;
  // A picture whose buffer is shorter than its size says cannot be read.
  return image.samples.size() >= image.row_bytes() * image.height;
}

bool encode_jpeg(const DecodedImage& image, ByteSink& sink) {
  if (!jpeg_accepts(image)) return false;

  const unsigned components = channel_count(image.layout) >= 3 ? 3 : 1;
  const std::uint32_t width = image.width;
  const std::uint32_t height = image.height;
  const std::size_t padded = (static_cast<std::size_t>(width) + 7) / 8 * 8;
  const std::size_t plane_size = padded * 8;

  // One strip of eight rows of samples per component, and the output buffer.
  std::unique_ptr<float[]> strip(new (std::nothrow) float[plane_size * components]);
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kOutputBufferSize]);
  if (!strip || !buffer) return false;
  float* planes[3] = {strip.get(), strip.get() + plane_size, strip.get() + 2 * plane_size};
  Output out(sink, buffer.get());

  ComponentCoder coders[3];
  make_divisors(kLuminanceQuant, coders[0].divisors);
  coders[0].dc = &kLuminanceDcCodes;
  coders[0].ac = &kLuminanceAcCodes;
  make_divisors(kChrominanceQuant, coders[1].divisors);
  coders[1].dc = &kChrominanceDcCodes;
  coders[1].ac = &kChrominanceAcCodes;
  coders[2] = coders[1];

  write_headers(out, image, components);

  BitWriter bits(out);
  const auto* samples = reinterpret_cast<const std::uint8_t*>(image.samples.data());
  for (std::uint32_t top = 0; top < height; top += 8) {
    const std::uint32_t rows = std::min<std::uint32_t>(8, height - top);
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint8_t* pixels = samples + (top + r) * image.row_bytes();
      float* y = planes[0] + r * padded;
      switch (image.layout) {
        case SampleLayout::Rgb8:
          convert_colour_row<3>(pixels, width, padded, y, planes[1] + r * padded, planes[2] + r * padded);
          break;
        case SampleLayout::Rgba8:
          convert_colour_row<4>(pixels, width, padded, y, planes[1] + r * padded, planes[2] + r * padded);
          break;
        case SampleLayout::GreyAlpha8: convert_grey_row<2>(pixels, width, padded, y); break;
        default: convert_grey_row<1>(pixels, width, padded, y); break;
      }
    }
    // Below the bottom edge the last row repeats.
    for (std::uint32_t r = rows; r < 8; ++r) {
      for (unsigned c = 0; c < components; ++c) {
        std::memcpy(planes[c] + r * padded, planes[c] + (rows - 1) * padded, padded * sizeof(float));
      }
    }

    for (std::size_t left = 0; left < padded; left += 8) {
      out.reserve_block();
      for (unsigned c = 0; c < components; ++c) encode_block(planes[c] + left, padded, coders[c], bits);
    }
    if (!out.ok()) return false;
  }

  bits.finish();
  out.byte(0xFF);
  out.byte(0xD9);  // EOI
  out.flush();
  return out.ok();
}

}  // namespace glimbra::imaging
