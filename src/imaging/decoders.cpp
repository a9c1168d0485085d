/*
 * Sends a file of a known format to its decoder and delivers the picture to a PictureSink. PNG,
 * JPEG, farbfeld and QOI decoders take the sink themselves. The others return a whole
 * DecodeResult, which handed_over passes on. decode_image wraps the dispatch so that any exception
 * counts as a failure and the reader is closed afterwards in every case. Its second overload
 * collects into a WholePicture sink and returns that sink's image.
 */
#include "imaging/decoders.hpp"

#include <utility>

namespace glimbra::imaging {

namespace {

// A decoder that makes the whole picture hands it to the sink at the end.
bool handed_over(DecodeResult picture, PictureSink& sink) {
  // An empty result means the decoder failed, and the sink is then never called.
  if (!picture) return false;
  sink.picture(std::move(*picture));
  return true;
}

bool run_decoder(BufferedReader& reader, SourceFormat format, MemoryBudget& budget, PictureSink& sink) {
  switch (format) {
    case SourceFormat::Png: return decode_png(reader, budget, sink);
    case SourceFormat::Jpeg: return decode_jpeg(reader, budget, sink);
    case SourceFormat::Farbfeld: return decode_farbfeld(reader, budget, sink);
    case SourceFormat::Qoi: return decode_qoi(reader, budget, sink);
    case SourceFormat::Gif: return handed_over(decode_gif(reader, budget), sink);
    case SourceFormat::WebP: return handed_over(decode_webp(reader, budget), sink);
    case SourceFormat::Pnm: return handed_over(decode_pnm(reader, budget), sink);
    case SourceFormat::Tiff: return handed_over(decode_tiff(reader, budget), sink);
    case SourceFormat::Tga: return handed_over(decode_tga(reader, budget), sink);
    case SourceFormat::Dds: return handed_over(decode_dds(reader, budget), sink);
    case SourceFormat::Bmp: return handed_over(decode_bmp(reader, budget), sink);
    case SourceFormat::Ico: return handed_over(decode_ico(reader, budget), sink);
    case SourceFormat::Hdr: return handed_over(decode_hdr(reader, budget), sink);
    case SourceFormat::OpenExr: return handed_over(decode_exr(reader, budget), sink);
    // AVIF always reports failure without reading the file.
    case SourceFormat::Avif: return false;  // no AVIF decoder is built
  }
  // Reached only for a value outside the listed enumerators, for example one cast from an integer.
  return false;
}

}  // namespace

bool decode_image(BufferedReader& reader, SourceFormat format, MemoryBudget& budget, PictureSink& sink) {
  bool decoded = false;
  try {
    decoded = run_decoder(reader, format, budget, sink);
  } catch (...) {
    // An exception from any decoder or sink becomes a plain false here.
    decoded = false;
  }
  // The reader is closed whether the decode succeeded, failed or threw.
  reader.close();
  return decoded;
}

DecodeResult decode_image(BufferedReader& reader, SourceFormat format, MemoryBudget& budget) {
  WholePicture sink;
  if (!decode_image(reader, format, budget, sink)) return std::nullopt;
  return std::move(sink.image());
}

}  // namespace glimbra::imaging
