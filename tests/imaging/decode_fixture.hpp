// Helpers for decoder tests: byte strings built field by field, decoded
// through a real file, and pictures made by ImageMagick for reference.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/decoders.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace glimbra::imaging::fixture {

struct Bytes {
  std::vector<std::uint8_t> data;

  Bytes& u8(unsigned v) { data.push_back(static_cast<std::uint8_t>(v)); return *this; }
  Bytes& le16(unsigned v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
  Bytes& le32(std::uint32_t v) { return le16(v & 0xFFFF).le16(v >> 16); }
  Bytes& be32(std::uint32_t v) { return u8(v >> 24).u8((v >> 16) & 0xFF).u8((v >> 8) & 0xFF).u8(v & 0xFF); }
  Bytes& text(const std::string& s) { data.insert(data.end(), s.begin(), s.end()); return *this; }
  Bytes& append(const std::vector<std::uint8_t>& more) { data.insert(data.end(), more.begin(), more.end()); return *this; }
  Bytes& repeat(unsigned v, std::size_t n) { data.insert(data.end(), n, static_cast<std::uint8_t>(v)); return *this; }
};

using Decoder = DecodeResult (*)(BufferedReader&, MemoryBudget&);

inline DecodeResult decode_file(Decoder decoder, const std::string& path, MemoryBudget& budget) {
  auto reader = BufferedReader::open(path);
  if (!reader) return std::nullopt;
  return decoder(*reader, budget);
}

inline DecodeResult decode_bytes(Decoder decoder, const std::vector<std::uint8_t>& bytes,
                                 std::uint64_t budget_bytes = kDecodeBudgetBytes) {
  testing::TempDir dir;
  const std::string path = dir.file("input");
  testing::write_file(path, bytes);
  MemoryBudget budget(budget_bytes);
  return decode_file(decoder, path, budget);
}

inline std::vector<std::uint8_t> samples_of(const DecodedImage& image) {
  const auto* p = image.samples.as<std::uint8_t>();
  return {p, p + image.samples.size()};
}

// Every prefix of a good file shorter than `keep` bytes is refused.
inline void expect_truncations_refused(Decoder decoder, const std::vector<std::uint8_t>& good, std::size_t keep = 0) {
  for (std::size_t size = keep; size < good.size(); ++size) {
    const std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(decode_bytes(decoder, cut)) << "prefix of " << size << " bytes";
  }
}

// Decodes `bytes` in a child process whose address space may grow by 64 MiB
// at most, and expects a refusal: a decoder that allocated what the header
// declares before charging it would fail there with bad_alloc or a crash.
inline int decode_in_small_address_space(Decoder decoder, const std::string& path) {
  std::ifstream statm("/proc/self/statm");
  unsigned long long pages = 0;
  statm >> pages;
  const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (64u << 20);
  const rlimit cap{limit, limit};
  if (::setrlimit(RLIMIT_AS, &cap) != 0) return 2;
  MemoryBudget budget;
  return decode_file(decoder, path, budget) ? 1 : 0;
}

inline void expect_refused_in_small_address_space(Decoder decoder, const std::vector<std::uint8_t>& bytes) {
  testing::TempDir dir;
  const std::string path = dir.file("input");
  testing::write_file(path, bytes);
  EXPECT_EXIT(std::_Exit(decode_in_small_address_space(decoder, path)), ::testing::ExitedWithCode(0), "");
}

inline bool have_imagemagick() { return std::system("convert -version >/dev/null 2>&1") == 0; }

inline bool run(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0; }

// Runs a tool that is to write `path` as a `format` file: true only when it
// exits with 0 and the file begins as that format does.
inline bool tool_wrote(const std::string& command, const std::string& path, SourceFormat format) {
  return run(command) && testing::file_has_signature(path, format);
}

// A 23 × 17 test card (odd sizes catch row padding and edge blocks) with a
// gradient, hard edges and an alpha ramp, as a PAM file for ImageMagick.
inline std::vector<std::uint8_t> test_card_rgba(std::uint32_t width = 23, std::uint32_t height = 17) {
  std::vector<std::uint8_t> rgba;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      rgba.push_back(static_cast<std::uint8_t>(x * 255 / (width - 1)));
      rgba.push_back(static_cast<std::uint8_t>(y * 255 / (height - 1)));
      rgba.push_back(static_cast<std::uint8_t>((x / 4 + y / 4) % 2 ? 230 : 20));
      rgba.push_back(static_cast<std::uint8_t>(255 - (x + y) * 7 % 256));
    }
  }
  return rgba;
}

inline void write_pam(const std::string& path, const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                      std::uint32_t height) {
  Bytes b;
  b.text("P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
         "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
  b.append(rgba);
  testing::write_file(path, b.data);
}

// ImageMagick's own reading of `path` as packed 8-bit samples of `map`
// ("RGB", "RGBA", "I"...).
inline std::vector<std::uint8_t> imagemagick_samples(const std::string& path, const std::string& map,
                                                     const testing::TempDir& dir) {
  const std::string out = dir.file("reference.raw");
  if (!run("convert '" + path + "' -depth 8 " + map + ":'" + out + "'")) return {};
  return testing::read_file(out);
}

}  // namespace glimbra::imaging::fixture
