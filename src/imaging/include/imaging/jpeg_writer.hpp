// Baseline JPEG encoder (ITU-T T.81 sequential DCT, Huffman) with a JFIF header.
//
// Accepts Grey8 and GreyAlpha8 (one component) and Rgb8 and Rgba8 (three
// components, Y Cb Cr 4:4:4); alpha is dropped, not blended. Refuses 16-bit
// and float layouts and a side of 0 or above 65535: `jpeg_accepts` tells
// before any byte is written.
//
// Leaves out restart intervals, the JFIF thumbnail and every other segment
// (no EXIF, ICC profile or comment); the JFIF header states no unit and a
// 1:1 pixel aspect.
//
// There are no settings: always quality 75 (the Annex K tables scaled by
// 50 %) with the typical Huffman tables of Annex K.3.
#pragma once

#include "imaging/byte_sink.hpp"
#include "imaging/image.hpp"

namespace glimbra::imaging {

bool jpeg_accepts(const DecodedImage& image);
// What jpeg_accepts answers for a well-formed picture of that layout and size.
bool jpeg_accepts_shape(SampleLayout layout, std::uint32_t width, std::uint32_t height);

// Encodes the whole file into `sink`; false when `jpeg_accepts` refuses the
// picture (nothing written then), memory is short, or a write to the sink
// fails.
bool encode_jpeg(const DecodedImage& image, ByteSink& sink);

}  // namespace glimbra::imaging
