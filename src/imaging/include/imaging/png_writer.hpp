// PNG encoder: signature, IHDR, IDAT and IEND, nothing else.
//
// Accepts the four 8-bit and the four 16-bit layouts (colour types 0, 4, 2
// and 6; 16-bit samples written big-endian). Refuses float layouts and a
// side of 0 or above 2^31 - 1: `png_accepts` tells before any byte is written.
//
// Leaves out interlacing, palettes and every ancillary chunk: no gamma,
// colour space, density, text or time.
//
// There are no settings. Every row is scored with Sub, Up, Average and
// Paeth and the filter with the smallest sum of absolute signed bytes wins,
// the later one on a tie; None is never chosen. The filtered rows go into one
// zlib stream at libdeflate's fastest level, built in memory, then out as
// IDAT chunks.
//
// Memory: the filtered rows (the picture and a byte a row) and a buffer for
// the file as large as libdeflate's bound on the stream; a row costs nothing
// more, however wide. The file reaches the sink in one write when its stream
// fits one chunk.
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

// An upper bound on the bytes that encoding a picture of that layout and
// size takes beyond the picture, a sink collecting the file in memory
// included; nothing when the writer refuses the shape or the count does not
// fit in 64 bits.
std::optional<std::uint64_t> png_working_bytes(SampleLayout layout, std::uint32_t width, std::uint32_t height);

// Encodes the whole file into `sink`; false when the picture is refused
// (nothing written then), memory is short, or a write to the sink fails.
bool encode_png(const DecodedImage& image, ByteSink& sink);

// The filter-type byte chosen for each row, for tests of the selection rule.
std::optional<std::vector<std::uint8_t>> png_filter_choices(const DecodedImage& image);

}  // namespace glimbra::imaging
