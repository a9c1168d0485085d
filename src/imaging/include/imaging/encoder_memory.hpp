// What each writer holds at most while it encodes a picture of a layout and
// size, beside the picture it is given: its working buffers and the bytes of
// the finished file (output_file.hpp collects them before the file is put in
// place). Each is reckoned from the size alone, so that a caller can weigh it
// before the picture exists; UINT64_MAX when the size cannot be had at all.
//
// - PNG: the writer's own bound (png_working_bytes): the filtered rows, the
//   zlib stream up to libdeflate's bound, and the file framed around it.
// - JPEG: one strip of eight rows of float samples per component, and the
//   file. Baseline JPEG at quality 75 has no useful bound of its own (the
//   worst block is several hundred bytes); no picture tried, random noise
//   and random black and white pixels included, came to more than about
//   half a byte per sample, and one byte per sample is planned.
// - WebP: the 8-bit RGBA copy (every layout but Rgb8), and libwebp's
//   picture, encoder and output, which it allocates out of our sight: at
//   quality 100, random noise took about 28 bytes a pixel opaque and 33 with
//   alpha (the alpha plane goes through its lossless encoder), the most any
//   picture tried took; 32 and 40 are planned.
#pragma once

#include <cstdint>

#include "imaging/image.hpp"

namespace glimbra::imaging {

std::uint64_t png_encoding_bytes(SampleLayout layout, std::uint32_t width, std::uint32_t height);
std::uint64_t jpeg_encoding_bytes(SampleLayout layout, std::uint32_t width, std::uint32_t height);
std::uint64_t webp_encoding_bytes(SampleLayout layout, std::uint32_t width, std::uint32_t height);

}  // namespace glimbra::imaging
