#include "imaging/decoders.hpp"

namespace glimbra::imaging {

namespace {

DecodeResult run_decoder(BufferedReader& reader, SourceFormat format, MemoryBudget& budget) {
  switch (format) {
    case SourceFormat::Png: return decode_png(reader, budget);
    case SourceFormat::Jpeg: return decode_jpeg(reader, budget);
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
    case SourceFormat::Farbfeld: return decode_farbfeld(reader, budget);
    case SourceFormat::Qoi: return decode_qoi(reader, budget);
    case SourceFormat::Avif: return std::nullopt;  // no AVIF decoder is built
  }
  return std::nullopt;
}

}  // namespace

DecodeResult decode_image(BufferedReader& reader, SourceFormat format, MemoryBudget& budget) {
  DecodeResult result;
  try {
    result = run_decoder(reader, format, budget);
  } catch (...) {
    result.reset();
  }
  reader.close();
  return result;
}

}  // namespace glimbra::imaging
