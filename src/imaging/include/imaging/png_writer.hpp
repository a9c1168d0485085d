// PNG encoder: signature, IHDR, IDAT and IEND, nothing else.
//
// Accepts the four 8-bit and the four 16-bit layouts (colour types 0, 4, 2
// and 6; 16-bit samples written big-endian). Refuses float layouts and a
// side of 0 or above 2^31 - 1: `png_accepts` tells before any byte is written.
//
// Leaves out interlacing, palettes and every ancillary chunk: no gamma,
// colour space, density, text or time.
//
// There are no settings. Every row is filtered with Sub, Up, Average and
// Paeth and the filter with the smallest sum of absolute signed bytes wins,
// the later one on a tie; None is never chosen. The filtered rows go into one
// zlib stream at libdeflate's fastest level, built in memory, then out as
// IDAT chunks.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "imaging/byte_sink.hpp"
#include "imaging/image.hpp"

namespace glimbra::imaging {

bool png_accepts(const DecodedImage& image);
// The same answer for any picture of that layout and size.
bool png_accepts_shape(SampleLayout layout, std::uint32_t width, std::uint32_t height);

// Encodes the whole file into `sink`; false when the picture is refused
// (nothing written then), memory is short, or a write to the sink fails.
bool encode_png(const DecodedImage& image, ByteSink& sink);

// The filter-type byte chosen for each row, for tests of the selection rule.
std::optional<std::vector<std::uint8_t>> png_filter_choices(const DecodedImage& image);

}  // namespace glimbra::imaging
