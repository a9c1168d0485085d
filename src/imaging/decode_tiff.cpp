// TIFF through libtiff, first page only. Unsigned 8- and 16-bit grey,
// grey-alpha, RGB and RGBA come out as stored, in chunky or planar
// configuration, stripped or tiled; the first extra sample is taken as alpha
// whether or not it is premultiplied. Every other kind (palette, bilevel,
// min-is-white, YCbCr, CMYK, Lab, other depths, float samples) goes through
// libtiff's RGBA reader to Rgba8.
//
// libtiff reads through the BufferedReader, so the file is opened only once;
// its messages are dropped. Its first directory is read twice: for the
// picture's size, then again with libtiff's limit on any one allocation set
// to what remains of the budget after the picture. This libtiff has no limit
// on its allocations taken together; each of its few buffers (raw strip,
// decoded strip or tile, codec state) is bounded on its own.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "imaging/decoders.hpp"

namespace glimbra::imaging {

namespace {

BufferedReader& reader_of(thandle_t handle) { return *static_cast<BufferedReader*>(handle); }

tmsize_t read_proc(thandle_t handle, void* data, tmsize_t size) {
  if (size < 0) return -1;
  return static_cast<tmsize_t>(reader_of(handle).read(data, static_cast<std::size_t>(size)));
}
tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }
toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  BufferedReader& reader = reader_of(handle);
  std::uint64_t target = offset;
  if (whence == SEEK_CUR) {
    target = reader.position() + offset;
  } else if (whence == SEEK_END) {
    target = reader.file_size() + offset;
  } else if (whence != SEEK_SET) {
    return static_cast<toff_t>(-1);
  }
  return reader.seek(target) ? target : static_cast<toff_t>(-1);
}
int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t handle) { return reader_of(handle).file_size(); }
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

void silence_global_handlers() {
  // Some of libtiff's messages bypass the per-file handlers.
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

struct Shape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t samples = 0;  // per pixel
  std::uint16_t bits = 0;
  bool planar = false;
};

// The layout stored samples map onto directly, or nothing for the RGBA path.
std::optional<SampleLayout> direct_layout(TIFF* tif, const Shape& shape) {
  std::uint16_t photometric = 0, format = SAMPLEFORMAT_UINT;
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return std::nullopt;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  if (format != SAMPLEFORMAT_UINT || (shape.bits != 8 && shape.bits != 16)) return std::nullopt;
  const bool wide = shape.bits == 16;
  if (photometric == PHOTOMETRIC_MINISBLACK && shape.samples == 1) {
    return wide ? SampleLayout::Grey16 : SampleLayout::Grey8;
  }
  if (photometric == PHOTOMETRIC_MINISBLACK && shape.samples == 2) {
    return wide ? SampleLayout::GreyAlpha16 : SampleLayout::GreyAlpha8;
  }
  if (photometric == PHOTOMETRIC_RGB && shape.samples == 3) return wide ? SampleLayout::Rgb16 : SampleLayout::Rgb8;
  if (photometric == PHOTOMETRIC_RGB && shape.samples == 4) return wide ? SampleLayout::Rgba16 : SampleLayout::Rgba8;
  return std::nullopt;
}

// Copies `columns` pixels of one decoded row (all channels, or channel
// `plane` alone for planar data) into the picture at (x, y).
void place(DecodedImage& image, const Shape& shape, const std::uint8_t* from, std::uint32_t x, std::uint32_t y,
           std::uint32_t columns, int plane) {
  const std::size_t sample = shape.bits / 8;
  std::uint8_t* to = reinterpret_cast<std::uint8_t*>(image.row(y)) + std::size_t{x} * shape.samples * sample;
  if (plane < 0) {
    std::memcpy(to, from, std::size_t{columns} * shape.samples * sample);
    return;
  }
  to += static_cast<std::size_t>(plane) * sample;
  for (std::uint32_t i = 0; i < columns; ++i) {
    std::memcpy(to, from, sample);
    to += shape.samples * sample;
    from += sample;
  }
}

bool read_direct(TIFF* tif, DecodedImage& image, const Shape& shape, MemoryBudget& budget) {
  const int planes = shape.planar ? shape.samples : 1;
  if (TIFFIsTiled(tif)) {
    std::uint32_t tile_width = 0, tile_height = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height) ||
        tile_width == 0 || tile_height == 0) {
      return false;
    }
    const tmsize_t tile_size = TIFFTileSize(tif);
    const std::uint64_t pixel_bytes = std::uint64_t{shape.bits / 8u} * (shape.planar ? 1 : shape.samples);
    const std::uint64_t tile_row = pixel_bytes * tile_width;
    if (tile_size <= 0 || static_cast<std::uint64_t>(tile_size) < tile_row * tile_height) return false;
    if (!budget.charge(static_cast<std::uint64_t>(tile_size))) return false;
    auto buffer = SampleBuffer::allocate(static_cast<std::size_t>(tile_size));
    if (!buffer) return false;
    for (std::uint32_t ty = 0; ty < shape.height; ty += tile_height) {
      for (std::uint32_t tx = 0; tx < shape.width; tx += tile_width) {
        for (int plane = 0; plane < planes; ++plane) {
          if (TIFFReadTile(tif, buffer->data(), tx, ty, 0, static_cast<std::uint16_t>(plane)) < 0) return false;
          const std::uint32_t columns = std::min(tile_width, shape.width - tx);
          const std::uint32_t rows = std::min(tile_height, shape.height - ty);
          for (std::uint32_t r = 0; r < rows; ++r) {
            place(image, shape, buffer->as<std::uint8_t>() + r * tile_row, tx, ty + r, columns,
                  shape.planar ? plane : -1);
          }
        }
      }
    }
    return true;
  }
  const tmsize_t line_size = TIFFScanlineSize(tif);
  const std::uint64_t needed = std::uint64_t{shape.bits / 8u} * shape.width * (shape.planar ? 1 : shape.samples);
  if (line_size <= 0 || static_cast<std::uint64_t>(line_size) < needed) return false;
  if (!budget.charge(static_cast<std::uint64_t>(line_size))) return false;
  auto buffer = SampleBuffer::allocate(static_cast<std::size_t>(line_size));
  if (!buffer) return false;
  // Plane by plane, each top to bottom: the order of the strips in the file.
  for (int plane = 0; plane < planes; ++plane) {
    for (std::uint32_t y = 0; y < shape.height; ++y) {
      if (TIFFReadScanline(tif, buffer->data(), y, static_cast<std::uint16_t>(plane)) < 0) return false;
      place(image, shape, buffer->as<std::uint8_t>(), 0, y, shape.width, shape.planar ? plane : -1);
    }
  }
  return true;
}

bool read_rgba(TIFF* tif, DecodedImage& image) {
  char message[1024];
  if (!TIFFRGBAImageOK(tif, message)) return false;
  auto* raster = image.samples.as<std::uint32_t>();
  if (!TIFFReadRGBAImageOriented(tif, image.width, image.height, raster, ORIENTATION_TOPLEFT, 1)) return false;
  // libtiff packs each pixel as one 32-bit ABGR number; spell it out as bytes.
  auto* bytes = image.samples.as<std::uint8_t>();
  const std::size_t pixels = std::size_t{image.width} * image.height;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint32_t abgr = raster[i];
    bytes[4 * i + 0] = static_cast<std::uint8_t>(TIFFGetR(abgr));
    bytes[4 * i + 1] = static_cast<std::uint8_t>(TIFFGetG(abgr));
    bytes[4 * i + 2] = static_cast<std::uint8_t>(TIFFGetB(abgr));
    bytes[4 * i + 3] = static_cast<std::uint8_t>(TIFFGetA(abgr));
  }
  return true;
}

// Opens the file's first directory; no single allocation of libtiff's may
// exceed `limit` (at least one byte: libtiff reads 0 as no limit).
std::unique_ptr<TIFF, TiffCloser> open_tiff(BufferedReader& reader, std::uint64_t limit) {
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return nullptr;
  limit = std::clamp<std::uint64_t>(limit, 1, INT64_MAX);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(limit));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet, nullptr);
  if (!reader.seek(0)) return nullptr;
  // "m": no memory mapping, every byte comes through the reader.
  return std::unique_ptr<TIFF, TiffCloser>(TIFFClientOpenExt("tiff", "rm", &reader, read_proc, write_proc, seek_proc,
                                                             close_proc, size_proc, map_proc, unmap_proc,
                                                             options.get()));
}

}  // namespace

DecodeResult decode_tiff(BufferedReader& reader, MemoryBudget& budget) {
  silence_global_handlers();
  auto tif = open_tiff(reader, budget.remaining());
  if (!tif) return std::nullopt;

  Shape shape;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &shape.width) ||
      !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &shape.height) || shape.width == 0 || shape.height == 0) {
    return std::nullopt;
  }
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &shape.samples);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &shape.bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  shape.planar = planar == PLANARCONFIG_SEPARATE && shape.samples > 1;

  const auto direct = direct_layout(tif.get(), shape);
  const SampleLayout layout = direct.value_or(SampleLayout::Rgba8);
  if (!budget.charge_samples(shape.width, shape.height, layout)) return std::nullopt;
  // libtiff's limit is fixed when a file is opened: open it again, now that
  // the picture is charged, so that its buffers get only what is left.
  tif.reset();
  tif = open_tiff(reader, budget.remaining());
  if (!tif) return std::nullopt;
  auto image = DecodedImage::allocate(shape.width, shape.height, layout);
  if (!image) return std::nullopt;
  const bool ok = direct ? read_direct(tif.get(), *image, shape, budget) : read_rgba(tif.get(), *image);
  if (!ok) return std::nullopt;
  return image;
}

}  // namespace glimbra::imaging
