// Baseline JPEG writer (ITU-T T.81 sequential DCT, Huffman) with a JFIF header.
//
// Accepts Grey8 and GreyAlpha8 (one component) and Rgb8 and Rgba8 (three
// components, 4:4:4); alpha is dropped, not blended. Refuses 16-bit and float
// layouts and a side of 0 or above 65535: `jpeg_accepts` tells before any
// byte is written. Always quality 75 with the Annex K tables and the typical
// Huffman tables; no restart intervals, no thumbnail, no other segment.
#pragma once

#include "imaging/byte_sink.hpp"
#include "imaging/image.hpp"

namespace glimbra::imaging {

bool jpeg_accepts(const DecodedImage& image);
// What jpeg_accepts answers for a well-formed picture of that layout and size.
bool jpeg_accepts_shape(SampleLayout layout, std::uint32_t width, std::uint32_t height);

// Writes the whole file to `sink`; false when `jpeg_accepts` refuses the
// picture (nothing written then) or a write to the sink fails.
bool write_jpeg(const DecodedImage& image, ByteSink& sink);

}  // namespace glimbra::imaging
