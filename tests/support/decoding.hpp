// Helpers for tests that decode: files built field by field, decoded through
// a real file by the format's decoder, their samples read back, and decodes
// run under a small address space to show that a header alone never makes a
// decoder allocate what it declares.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "imaging/decoders.hpp"
#include "support/address_space.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace glimbra::testing {

inline Bytes bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// A file written field by field: `ByteBuilder b; b.text("BM").le32(size)...`,
// the bytes in `b.data`.
struct ByteBuilder {
  Bytes data;

  ByteBuilder& u8(unsigned v) { data.push_back(static_cast<std::uint8_t>(v)); return *this; }
  ByteBuilder& le16(unsigned v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
  ByteBuilder& le32(std::uint32_t v) { return le16(v & 0xFFFF).le16(v >> 16); }
  ByteBuilder& be32(std::uint32_t v) { return u8(v >> 24).u8((v >> 16) & 0xFF).u8((v >> 8) & 0xFF).u8(v & 0xFF); }
  ByteBuilder& text(const std::string& s) { data.insert(data.end(), s.begin(), s.end()); return *this; }
  ByteBuilder& append(const Bytes& more) { data.insert(data.end(), more.begin(), more.end()); return *this; }
  ByteBuilder& repeat(unsigned v, std::size_t n) {
    data.insert(data.end(), n, static_cast<std::uint8_t>(v));
    return *this;
  }
};

using Decoder = imaging::DecodeResult (*)(imaging::BufferedReader&, imaging::MemoryBudget&);

// AVIF has no decoder; its files are refused, as decode_image refuses them.
inline imaging::DecodeResult refuse_avif(imaging::BufferedReader&, imaging::MemoryBudget&) { return std::nullopt; }

// The decoder of `format` itself rather than decode_image, so that anything
// a decoder throws reaches the test instead of passing for a refusal.
inline Decoder decoder_for(imaging::SourceFormat format) {
  using imaging::SourceFormat;
  switch (format) {
    case SourceFormat::Png: return imaging::decode_png;
    case SourceFormat::Jpeg: return imaging::decode_jpeg;
    case SourceFormat::Gif: return imaging::decode_gif;
    case SourceFormat::WebP: return imaging::decode_webp;
    case SourceFormat::Pnm: return imaging::decode_pnm;
    case SourceFormat::Tiff: return imaging::decode_tiff;
    case SourceFormat::Tga: return imaging::decode_tga;
    case SourceFormat::Dds: return imaging::decode_dds;
    case SourceFormat::Bmp: return imaging::decode_bmp;
    case SourceFormat::Ico: return imaging::decode_ico;
    case SourceFormat::Hdr: return imaging::decode_hdr;
    case SourceFormat::OpenExr: return imaging::decode_exr;
    case SourceFormat::Farbfeld: return imaging::decode_farbfeld;
    case SourceFormat::Qoi: return imaging::decode_qoi;
    case SourceFormat::Avif: return refuse_avif;
  }
  return refuse_avif;
}

inline imaging::DecodeResult decode_file(const std::string& path, imaging::SourceFormat format,
                                         std::uint64_t budget_bytes = imaging::kDecodeBudgetBytes) {
  auto reader = imaging::BufferedReader::open(path);
  if (!reader) return std::nullopt;
  imaging::MemoryBudget budget(budget_bytes);
  return decoder_for(format)(*reader, budget);
}

// Writes `file` to a temporary file and decodes it as `format`.
inline imaging::DecodeResult decode_bytes(const Bytes& file, imaging::SourceFormat format,
                                          std::uint64_t budget_bytes = imaging::kDecodeBudgetBytes) {
  TempDir dir;
  write_file(dir.file("input"), file);
  return decode_file(dir.file("input"), format, budget_bytes);
}

// The samples of a picture in buffer order, each as a T. T must hold every
// value of the picture's sample type: 8-bit samples read as any number, 16-bit
// ones as a type of 16 bits or more, float ones as a floating type.
template <class T = std::uint8_t>
std::vector<T> samples_of(const imaging::DecodedImage& image) {
  const std::size_t count = image.samples.size() / imaging::bytes_per_sample(image.layout);
  const auto convert = [&](const auto* samples) {
    std::vector<T> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<T>(samples[i]));
    return out;
  };
  switch (imaging::sample_type(image.layout)) {
    case imaging::SampleType::U8: return convert(image.samples.as<std::uint8_t>());
    case imaging::SampleType::U16:
      if (std::numeric_limits<T>::digits < 16) break;
      return convert(image.samples.as<std::uint16_t>());
    case imaging::SampleType::F32:
      if (!std::is_floating_point_v<T>) break;
      return convert(image.samples.as<float>());
  }
  ADD_FAILURE() << "samples of " << ::testing::PrintToString(image.layout) << " read as a type that cannot hold them";
  return {};
}

// Every prefix of a good file shorter than the whole, from `keep` bytes on,
// is refused.
inline void expect_truncations_refused(const Bytes& good, imaging::SourceFormat format, std::size_t keep = 0) {
  for (std::size_t size = keep; size < good.size(); ++size) {
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(decode_bytes(cut, format)) << "prefix of " << size << " bytes";
  }
}

enum class LimitedDecode {
  Refused,           // failed without asking for a large buffer, and read no further than allowed
  Decoded,           // succeeded
  AllocationFailed,  // some allocation did not fit the address-space limit
  ReadTooFar,        // failed, but only after reading past what it was allowed to
  Crashed,
};

inline const char* describe(LimitedDecode outcome) {
  switch (outcome) {
    case LimitedDecode::Refused: return "refused";
    case LimitedDecode::Decoded: return "decoded";
    case LimitedDecode::AllocationFailed: return "an allocation failed";
    case LimitedDecode::ReadTooFar: return "refused after reading too far";
    case LimitedDecode::Crashed: return "crashed";
  }
  return "?";
}
inline std::ostream& operator<<(std::ostream& out, LimitedDecode outcome) { return out << describe(outcome); }

// Decodes `file` as `format` under a small address space (see
// address_space.hpp). A refusal that read past `read_at_most` bytes of the
// file took pixel data in before it could refuse from the header.
inline LimitedDecode decode_with_small_address_space(
    const Bytes& file, imaging::SourceFormat format,
    std::uint64_t read_at_most = std::numeric_limits<std::uint64_t>::max()) {
  TempDir dir;
  write_file(dir.file("input"), file);
  const int code = run_with_small_address_space([&] {
    auto reader = imaging::BufferedReader::open(dir.file("input"));
    if (!reader) return 11;
    imaging::MemoryBudget budget;
    if (decoder_for(format)(*reader, budget)) return 1;
    return reader->position() > read_at_most ? 3 : 0;
  });
  switch (code) {
    case 0: return LimitedDecode::Refused;
    case 1: return LimitedDecode::Decoded;
    case 3: return LimitedDecode::ReadTooFar;
    case kAllocationFailed: return LimitedDecode::AllocationFailed;
    default: return LimitedDecode::Crashed;
  }
}

}  // namespace glimbra::testing
