// One decoder per source format, all behind the same signature.
//
// A decoder reads the whole file from `reader` and returns the picture in the
// layout the file declares, or nothing when the file is malformed, truncated,
// unsupported, or would need more than `budget` allows. It charges the decoded
// samples to `budget` from the header, before any pixel data is read, then
// charges its own working memory and that of the library it drives (line
// and frame buffers, compressed contents, the library's buffers that grow
// with the picture) to what remains: exactly where the library allocates
// through us (libpng, libjpeg) or takes a limit (libtiff), by a bound
// reckoned from the header elsewhere. A decoder never aborts or trusts a
// length field it has not checked against the file, and memory that cannot
// be had is a refusal.
//
// A decoder may still throw. Its picture and line buffers are allocated
// without exceptions, but the few small standard-library allocations left
// (header lines, names, colour maps) throw std::bad_alloc when memory runs
// out. What a library throws stays inside the decoder that drives it:
// OpenEXR throws on a malformed file, and decode_exr answers nothing. Only
// decode_image promises not to throw: it turns anything thrown into nothing,
// which is why the commands call it and no decoder directly.
#pragma once

#include <optional>
#include <utility>

#include "imaging/buffered_reader.hpp"
#include "imaging/image.hpp"
#include "imaging/memory_budget.hpp"
#include "imaging/picture_sink.hpp"
#include "imaging/source_format.hpp"

namespace glimbra::imaging {

using DecodeResult = std::optional<DecodedImage>;

DecodeResult decode_png(BufferedReader& reader, MemoryBudget& budget);
DecodeResult decode_jpeg(BufferedReader& reader, MemoryBudget& budget);
DecodeResult decode_gif(BufferedReader& reader, MemoryBudget& budget);
DecodeResult decode_webp(BufferedReader& reader, MemoryBudget& budget);
DecodeResult decode_pnm(BufferedReader& reader, MemoryBudget& budget);
DecodeResult decode_tiff(BufferedReader& reader, MemoryBudget& budget);
DecodeResult decode_tga(BufferedReader& reader, MemoryBudget& budget);
DecodeResult decode_dds(BufferedReader& reader, MemoryBudget& budget);
DecodeResult decode_bmp(BufferedReader& reader, MemoryBudget& budget);
DecodeResult decode_ico(BufferedReader& reader, MemoryBudget& budget);
DecodeResult decode_hdr(BufferedReader& reader, MemoryBudget& budget);
DecodeResult decode_exr(BufferedReader& reader, MemoryBudget& budget);
DecodeResult decode_farbfeld(BufferedReader& reader, MemoryBudget& budget);
DecodeResult decode_qoi(BufferedReader& reader, MemoryBudget& budget);

// The decoders that can hand their rows out as they come, into `sink`
// (see picture_sink.hpp); false when the decode fails. Interlaced PNG is
// made whole and handed over whole. The others make the whole picture.
bool decode_png(BufferedReader& reader, MemoryBudget& budget, PictureSink& sink);
bool decode_jpeg(BufferedReader& reader, MemoryBudget& budget, PictureSink& sink);
bool decode_farbfeld(BufferedReader& reader, MemoryBudget& budget, PictureSink& sink);
bool decode_qoi(BufferedReader& reader, MemoryBudget& budget, PictureSink& sink);

// Selects the decoder for `format` and runs it into `sink`; AVIF always
// fails. The reader is closed when this returns, whatever the outcome.
// Never throws: anything thrown inside a decoder is a refusal.
bool decode_image(BufferedReader& reader, SourceFormat format, MemoryBudget& budget, PictureSink& sink);

// Selects the decoder for `format` and runs it; AVIF always fails. The reader
// is closed when this returns, whatever the outcome. Never throws: anything
// thrown inside a decoder is a refusal.
DecodeResult decode_image(BufferedReader& reader, SourceFormat format, MemoryBudget& budget);

// PNG from bytes in memory, for containers that embed PNG streams (ICO).
DecodeResult decode_png_bytes(const std::uint8_t* data, std::size_t size, MemoryBudget& budget);

// A decoder that hands out rows, made to return the whole picture.
template <bool (*Decode)(BufferedReader&, MemoryBudget&, PictureSink&)>
DecodeResult decode_whole(BufferedReader& reader, MemoryBudget& budget) {
  WholePicture sink;
  if (!Decode(reader, budget, sink)) return std::nullopt;
  return std::move(sink.image());
}

}  // namespace glimbra::imaging
