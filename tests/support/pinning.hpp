// Pinning the bytes an encoder writes: fixed pictures made with integer
// arithmetic alone (no libm, no library random numbers, so they are the same
// on every machine and with every toolchain) and a 64-bit FNV-1a digest.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "imaging/image.hpp"
#include "support/fixtures.hpp"

namespace glimbra::testing {

inline std::uint64_t fnv1a64(const std::uint8_t* data, std::size_t size) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The digest as 16 hexadecimal digits, to compare and to print.
inline std::string digest_of(const Bytes& bytes) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(fnv1a64(bytes.data(), bytes.size())));
  return text;
}

// A picture with something for every part of an encoder: bands of rows of
// noise, of a ramp, of a texture shifted from row to row, of a texture that
// changes with the row, and of a plane (the rows a PNG writer filters with
// Sub, Up, Average and Paeth), each channel its own; an alpha channel with
// opaque, clear and partial pixels; 16-bit samples whose low bytes vary too.
inline imaging::DecodedImage pinned_picture(std::uint32_t width, std::uint32_t height, imaging::SampleLayout layout) {
  auto image = make_image(width, height, layout);
  const unsigned channels = imaging::channel_count(layout);
  const bool wide = imaging::sample_type(layout) == imaging::SampleType::U16;
  const bool alpha = imaging::has_alpha(layout);
  std::uint32_t noise = 0x2545F491u;
  const auto next_noise = [&] {
    noise ^= noise << 13;
    noise ^= noise >> 17;
    noise ^= noise << 5;
    return noise;
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (unsigned c = 0; c < channels; ++c) {
        const std::uint32_t n = next_noise();
        std::uint32_t high;  // the sample's top eight bits
        if (alpha && c == channels - 1) {
          high = (x + y) % 7 == 0 ? 0 : (x * 5 + y) % 3 == 0 ? 255 : (x * 16 + y * 4) % 256;
        } else {
          const std::uint32_t u = x + 3 * c;
          switch ((y / 4) % 5) {
            case 0: high = n & 0xFF; break;
            case 1: high = (u * 4 + (n & 3)) % 256; break;
            case 2: high = ((u * 37) % 256 + y * 3 + (n & 1)) % 256; break;
            case 3: high = ((u * 37) % 256 / 2 + (u * y) % 97) % 256; break;
            default: high = (u * 3 + y * 5) % 256; break;
          }
        }
        const std::size_t at = (static_cast<std::size_t>(y) * width + x) * channels + c;
        if (wide) {
          image.samples.as<std::uint16_t>()[at] = static_cast<std::uint16_t>(high << 8 | ((n >> 8) & 0xFF));
        } else {
          image.samples.as<std::uint8_t>()[at] = static_cast<std::uint8_t>(high);
        }
      }
    }
  }
  return image;
}

}  // namespace glimbra::testing
