// Pictures written and read by other programs (ImageMagick, netpbm), so that
// a decoder is held against an implementation that is not ours.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/source_format.hpp"
#include "support/decoding.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace glimbra::testing {

// Runs `command` in the shell, its output thrown away; true when it exits with 0.
inline bool shell_succeeds(const std::string& command) {
  return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

inline bool have_imagemagick() { return shell_succeeds("convert -version"); }

// Runs a tool that is to write `path` as a `format` file: true only when it
// exits with 0 and the file begins as that format does.
inline bool tool_wrote(const std::string& command, const std::string& path, imaging::SourceFormat format) {
  return shell_succeeds(command) && file_has_signature(path, format);
}

// A 23 × 17 test card (odd sizes catch row padding and edge blocks) with a
// gradient, hard edges and an alpha ramp, as packed RGBA.
inline Bytes test_card_rgba(std::uint32_t width = 23, std::uint32_t height = 17) {
  Bytes rgba;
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

// Packed RGBA as a PAM file, which ImageMagick reads without guessing.
inline void write_pam(const std::string& path, const Bytes& rgba, std::uint32_t width, std::uint32_t height) {
  ByteBuilder b;
  b.text("P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
         "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
  b.append(rgba);
  write_file(path, b.data);
}

// ImageMagick's own reading of `path` as packed 8-bit samples of `map`
// ("RGB", "RGBA", "I"...).
inline Bytes imagemagick_samples(const std::string& path, const std::string& map, const TempDir& dir) {
  const std::string out = dir.file("reference.raw");
  if (!shell_succeeds("convert '" + path + "' -depth 8 " + map + ":'" + out + "'")) return {};
  return read_file(out);
}

}  // namespace glimbra::testing
