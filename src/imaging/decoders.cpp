#include "imaging/decoders.hpp"

#include <utility>

namespace glimbra::imaging {

namespace {

// The decoders that make the picture whole.
DecodeResult run_decoder(BufferedReader& reader, SourceFormat format, MemoryBudget& budget) {
  switch (format) {
    case SourceFormat::Png:
    case SourceFormat::Jpeg:
    case SourceFormat::Farbfeld:
    case SourceFormat::Qoi: return std::nullopt;  // they hand out rows, below
    case SourceFormat::Gif: return decode_gif(reader, budget);
    case SourceFormat::WebP: return decode_webp(reader, budget);
    case SourceFormat::Pnm: return decode_pnm(reader, budget);
    case SourceFormat::Tiff: return decode_tiff(reader, budget);
    case SourceFormat::Tga: return decode_tga(reader, budget);
    case SourceFormat::Dds: return decode_dds(reader, budget);
    case SourceFormat::Bmp: return decode_bmp(reader, budget);
    case SourceFormat::Ico: return decode_ico(reader, budget);
    case SourceFormat::Hdr: return decode_hdr(reader, budget);
    case SourceFormat::OpenExr: return decode_exr(reader, budget);
    case SourceFormat::Avif: return std::nullopt;  // no AVIF decoder is built
  }
  return std::nullopt;
}

}  // namespace

bool decode_image(BufferedReader& reader, SourceFormat format, MemoryBudget& budget, PictureSink& sink) {
  bool decoded = false;
  try {
    switch (format) {
      case SourceFormat::Png: decoded = decode_png(reader, budget, sink); break;
      case SourceFormat::Jpeg: decoded = decode_jpeg(reader, budget, sink); break;
      case SourceFormat::Farbfeld: decoded = decode_farbfeld(reader, budget, sink); break;
      case SourceFormat::Qoi: decoded = decode_qoi(reader, budget, sink); break;
      default:
        if (DecodeResult picture = run_decoder(reader, format, budget)) {
          sink.picture(std::move(*picture));
          decoded = true;
        }
        break;
    }
  } catch (...) {
    decoded = false;
  }
  reader.close();
  return decoded;
}

DecodeResult decode_image(BufferedReader& reader, SourceFormat format, MemoryBudget& budget) {
  WholePicture sink;
  if (!decode_image(reader, format, budget, sink)) return std::nullopt;
  return std::move(sink.image());
}

}  // namespace glimbra::imaging
