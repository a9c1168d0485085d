// The device-independent bitmap that BMP files and ICO entries share: a
// BITMAPCOREHEADER, BITMAPINFOHEADER or one of its V2–V5 extensions, an
// optional palette, then the pixels.
#pragma once

#include <cstdint>
#include <optional>

#include "imaging/decoders.hpp"

namespace glimbra::imaging {

struct DibSource {
  // Offset of the pixels from the file's start (a BMP file header says it);
  // nothing when they follow the palette directly, as in an icon.
  std::optional<std::uint64_t> pixel_offset;
  // Where the bitmap's bytes end in the file; nothing may be read past it.
  std::uint64_t end = 0;
  // An icon entry: the header's height counts the XOR image and the AND mask
  // below it, the fourth byte of 32-bit pixels is alpha, and the result is
  // always Rgba8.
  bool icon = false;
};

// Decodes the bitmap whose header starts at the reader's position.
DecodeResult decode_dib(BufferedReader& reader, MemoryBudget& budget, const DibSource& source);

}  // namespace glimbra::imaging
