/*
 * Builds test inputs with the reference libraries. libpng, libjpeg, giflib, libwebp, libtiff and
 * OpenEXR encode fixture pictures into byte vectors, and libjpeg also decodes JPEGs so results can
 * be compared. Small hand-built files cover headers that no encoder would write. Callback-based
 * encoders append into a Bytes passed as their user pointer, while libtiff and OpenEXR write into
 * a temporary directory and the file is read back. has_signature checks each source format's
 * leading magic, and make_image and make_photo produce decoded pictures from given or generated
 * samples.
 */
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

#include "imaging/byte_order.hpp"

#include <csetjmp>
#include <cstdio>

#include <ImfHeader.h>
#include <ImfRgbaFile.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace glimbra::testing {

namespace {

// libpng write callback: appends each block to the Bytes that png_set_write_fn registered as the
// io pointer, so the whole file builds up in memory.
void png_write_to_vector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void png_flush_nothing(png_structp) {}

}  // namespace

Bytes png_by_libpng(const PngFixture& f) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng longjmps here on any error in the writing below; both structs are freed and the failure
  // reaches the test as an exception.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng could not write the fixture");
  }
  png_set_write_fn(png, &out, png_write_to_vector, png_flush_nothing);
  png_set_IHDR(png, info, f.width, f.height, f.bit_depth, f.colour_type,
               f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  // The palette is flat red, green, blue bytes; only whole triples are taken, so seven bytes give
  // two entries and the last byte is ignored.
  for (std::size_t i = 0; i + 2 < f.palette.size(); i += 3) {
    palette.push_back({f.palette[i], f.palette[i + 1], f.palette[i + 2]});
  }
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!f.transparency.empty()) {
    if (f.colour_type == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(png, info, f.transparency.data(), static_cast<int>(f.transparency.size()), nullptr);
    } else {
      png_color_16 colour{};
      // Non-palette types give the transparent colour as big-endian 16-bit values from byte pairs:
      // bytes 0x01, 0x02 make 0x0102, 258; RGB reads pairs 0–1, 2–3 and 4–5 for red, green and
      // blue.
      const auto value = [&](std::size_t i) {
        return static_cast<png_uint_16>((f.transparency[i] << 8) | f.transparency[i + 1]);
      };
      if (f.colour_type == PNG_COLOR_TYPE_GRAY) {
        colour.gray = value(0);
      } else {
        colour.red = value(0);
        colour.green = value(2);
        colour.blue = value(4);
      }
      png_set_tRNS(png, info, nullptr, 0, &colour);
    }
  }
  png_write_info(png, info);
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  std::vector<png_bytep> rows(f.height);
  // png_write_image takes non-const row pointers, so it writes from a copy; f.rows must hold
  // height times the row size libpng reports.
  Bytes data = f.rows;
  for (std::uint32_t y = 0; y < f.height; ++y) rows[y] = data.data() + y * row_bytes;
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

namespace {

// Rows from `next_row(y)`, as libjpeg's encoder takes them.
template <class NextRow>
Bytes jpeg_of_rows(std::uint32_t width, std::uint32_t height, int components, int quality, bool progressive,
                   NextRow next_row) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  // libjpeg's standard error manager is used as is, whose default error exit ends the process
  // instead of returning.
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // jpeg_mem_dest allocates and grows the output buffer itself; its bytes are copied out below and
  // the buffer is released with free.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < height) {
    // next_row gets the index of the scanline libjpeg expects next, so rows are fed top to bottom
    // one at a time; the cast only drops const.
    JSAMPROW row = const_cast<JSAMPLE*>(next_row(cinfo.next_scanline));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  jpeg_destroy_compress(&cinfo);
  return out;
}

}  // namespace

Bytes jpeg_by_libjpeg(std::uint32_t width, std::uint32_t height, int components, const Bytes& samples, int quality,
                      bool progressive) {
  const std::size_t stride = static_cast<std::size_t>(width) * components;
  return jpeg_of_rows(width, height, components, quality, progressive,
                      [&](std::uint32_t y) { return samples.data() + y * stride; });
}

Bytes jpeg_of_one_row_by_libjpeg(std::uint32_t width, std::uint32_t height, int components, const Bytes& row,
                                 int quality) {
  // Every scanline is the same `row`, which gives a picture of identical rows without a full
  // sample buffer; the output is always baseline, never progressive.
  return jpeg_of_rows(width, height, components, quality, false, [&](std::uint32_t) { return row.data(); });
}

namespace {

// base comes first, so the jpeg_error_mgr pointer that libjpeg holds can be cast back to the whole
// struct to reach the jump buffer.
struct JpegErrors {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// Replaces libjpeg's error exit: instead of ending the process, control goes back to the setjmp in
// run_libjpeg.
void jpeg_error_jump(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1); }

bool run_libjpeg(jpeg_decompress_struct& cinfo, JpegErrors& errors, const Bytes& jpeg, Bytes& out) {
  // After a libjpeg error, longjmp lands here and the decode reports failure; because the setjmp
  // sits in this function, the caller's cleanup still runs.
  if (setjmp(errors.jump)) return false;
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Any colour space other than greyscale is converted to RGB, so the output has one or three
  // bytes per pixel.
  if (cinfo.jpeg_color_space != JCS_GRAYSCALE) cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const std::size_t stride = std::size_t{cinfo.output_width} * cinfo.output_components;
  out.resize(stride * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.data() + cinfo.output_scanline * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

}  // namespace

Bytes samples_by_libjpeg(const Bytes& jpeg) {
  jpeg_decompress_struct cinfo{};
  JpegErrors errors{};
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = jpeg_error_jump;
  Bytes out;
  // On failure the partial samples are dropped, so an empty result means libjpeg refused the file;
  // the decompress struct is destroyed either way.
  if (!run_libjpeg(cinfo, errors, jpeg, out)) out.clear();
  jpeg_destroy_decompress(&cinfo);
  return out;
}

namespace {

int gif_write_to_vector(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

}  // namespace

Bytes gif_by_giflib(const GifFixture& f) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_write_to_vector, &error);
  // giflib colour maps hold a power-of-two number of entries, so the count doubles from two until
  // it covers the palette: 15 palette bytes go 2, 4, 8 and stop at 8.
  int colours = 2;
  while (colours * 3 < static_cast<int>(f.palette.size())) colours *= 2;
  ColorMapObject* map = GifMakeMapObject(colours, nullptr);
  for (std::size_t i = 0; i * 3 + 2 < f.palette.size(); ++i) {
    map->Colors[i] = {f.palette[i * 3], f.palette[i * 3 + 1], f.palette[i * 3 + 2]};
  }
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, f.screen_width, f.screen_height, 8, 0, map);
  if (f.transparent >= 0) {
    // Graphics control extension: flag 0x01 marks a transparent colour, the delay is zero, and the
    // last byte is the transparent palette index.
    const GifByteType control[4] = {0x01, 0, 0, static_cast<GifByteType>(f.transparent)};
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
  }
  EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, nullptr);
  if (f.interlaced) {
    // Interlaced rows are written in pass order: every eighth row from 0, every eighth from 4,
    // every fourth from 2, then every second from 1.
    static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int y = kStart[pass]; y < f.height; y += kStep[pass]) {
        EGifPutLine(gif, const_cast<GifByteType*>(f.indices.data() + y * f.width), f.width);
      }
    }
  } else {
    for (int y = 0; y < f.height; ++y) {
      EGifPutLine(gif, const_cast<GifByteType*>(f.indices.data() + y * f.width), f.width);
    }
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

Bytes gif_frame_beyond_screen(std::uint16_t width, std::uint16_t height) {
  // The header declares a 1 × 1 screen, while the frame below may declare a size larger than that.
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
  const Bytes frame = {',', 0, 0, 0, 0, static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8),
                       static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8), 0};
  gif.insert(gif.end(), frame.begin(), frame.end());
  const Bytes data = {2, 2, 0x44, 0x01, 0, ';'};  // minimum code size 2, one sub-block, the end
  gif.insert(gif.end(), data.begin(), data.end());
  return gif;
}

Bytes webp_lossless_by_libwebp(std::uint32_t width, std::uint32_t height, const Bytes& rgba, bool keep_alpha) {
  std::uint8_t* output = nullptr;
  std::size_t size = 0;
  if (keep_alpha) {
    size = WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(width), static_cast<int>(height),
                                  static_cast<int>(width * 4), &output);
  } else {
    Bytes rgb;
    for (std::size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    size = WebPEncodeLosslessRGB(rgb.data(), static_cast<int>(width), static_cast<int>(height),
                                 static_cast<int>(width * 3), &output);
  }
  Bytes out(output, output + size);
  WebPFree(output);
  return out;
}

Bytes tiff_rgb_by_libtiff(std::uint32_t width, std::uint32_t height, const Bytes& rgb) {
  TempDir dir;
  // libtiff writes to a path, so the file goes into a temporary directory and is read back as
  // bytes before returning.
  const std::string path = dir.file("fixture.tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) throw std::runtime_error("libtiff could not write the fixture");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  // One strip covers every row, so the whole uncompressed rgb buffer is strip 0 and must be width
  // × height × 3 bytes.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
  const tmsize_t size = static_cast<tmsize_t>(rgb.size());
  const bool written = TIFFWriteEncodedStrip(tif, 0, const_cast<std::uint8_t*>(rgb.data()), size) == size;
  TIFFClose(tif);
  if (!written) throw std::runtime_error("libtiff could not write the fixture");
  return read_file(path);
}

Bytes exr_rgb_by_openexr(std::uint32_t width, std::uint32_t height, const std::vector<float>& rgb) {
  TempDir dir;
  const std::string path = dir.file("fixture.exr");
  std::vector<Imf::Rgba> pixels;
  // Triples of floats become opaque pixels with alpha 1; WRITE_RGB stores only the red, green and
  // blue channels.
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) pixels.emplace_back(rgb[i], rgb[i + 1], rgb[i + 2], 1.0f);
  Imf::Header header(static_cast<int>(width), static_cast<int>(height));
  header.compression() = Imf::ZIP_COMPRESSION;
  {
    Imf::RgbaOutputFile file(path.c_str(), header, Imf::WRITE_RGB);
    file.setFrameBuffer(pixels.data(), 1, width);
    file.writePixels(static_cast<int>(height));
  }
  return read_file(path);
}

bool has_signature(const Bytes& bytes, imaging::SourceFormat format) {
  using imaging::SourceFormat;
  const auto starts = [&](std::initializer_list<std::uint8_t> magic, std::size_t at = 0) {
    return bytes.size() >= at + magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin() + at);
  };
  const auto starts_text = [&](std::string_view magic, std::size_t at = 0) {
    return bytes.size() >= at + magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin() + at);
  };
  switch (format) {
    case SourceFormat::Png: return starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
    case SourceFormat::Jpeg: return starts({0xFF, 0xD8, 0xFF});
    case SourceFormat::Gif: return starts_text("GIF87a") || starts_text("GIF89a");
    case SourceFormat::WebP: return starts_text("RIFF") && starts_text("WEBP", 8);
    case SourceFormat::Pnm:
      return bytes.size() >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7' &&
             std::isspace(bytes[2]) != 0;
    case SourceFormat::Tiff: return starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42});
    case SourceFormat::Tga: {
      // Colour map type 0 or 1, a known image type, a map entry size and a
      // pixel depth that exist, and a non-empty picture.
      if (bytes.size() < 18 || bytes[1] > 1) return false;
      // The 18-byte header is read at fixed offsets: byte 1 is the colour map type, 2 the image
      // type, 7 the map entry size, 12–15 width and height as little-endian pairs, and 16 the
      // pixel depth.
      const std::uint8_t type = bytes[2];
      const bool known_type = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
      const std::uint8_t map_bits = bytes[7], depth = bytes[16];
      const bool map_ok = bytes[1] == 0 || map_bits == 15 || map_bits == 16 || map_bits == 24 || map_bits == 32;
      const bool depth_ok = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
      const bool sized = (bytes[12] | bytes[13]) != 0 && (bytes[14] | bytes[15]) != 0;
      return known_type && map_ok && depth_ok && sized;
    }
    case SourceFormat::Dds: return starts_text("DDS ");
    case SourceFormat::Bmp: return starts_text("BM");
    case SourceFormat::Ico: return starts({0, 0, 1, 0});
    case SourceFormat::Hdr: return starts_text("#?");
    case SourceFormat::OpenExr: return starts({0x76, 0x2F, 0x31, 0x01});
    case SourceFormat::Farbfeld: return starts_text("farbfeld");
    case SourceFormat::Avif: return starts_text("ftypavif", 4);
    case SourceFormat::Qoi: return starts_text("qoif");
  }
  return false;
}

bool file_has_signature(const std::string& path, imaging::SourceFormat format) {
  return has_signature(read_file(path), format);
}

Bytes webp_animation_by_libwebp(std::uint32_t width, std::uint32_t height, const Bytes& first_rgba) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(static_cast<int>(width), static_cast<int>(height), &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  const auto add = [&](const Bytes& rgba, int timestamp) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    WebPPictureImportRGBA(&picture, rgba.data(), static_cast<int>(width * 4));
    WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
    WebPPictureFree(&picture);
  };
  add(first_rgba, 0);
  // A second frame follows at 100, all bytes 255 (opaque white); the null frame after it sets the
  // end time to 200.
  add(Bytes(first_rgba.size(), 255), 100);
  WebPAnimEncoderAdd(encoder, nullptr, 200, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  Bytes out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return out;
}

imaging::DecodedImage make_image(std::uint32_t width, std::uint32_t height, imaging::SampleLayout layout,
                                 const void* samples) {
  auto image = imaging::DecodedImage::allocate(width, height, layout);
  // allocate gives nothing when the picture cannot be made, and that becomes an exception here.
  if (!image) throw std::runtime_error("no memory for a test picture");
  // A picture with no samples, from zero width or height, skips the copy; otherwise samples must
  // cover the whole buffer, and null gives a zeroed picture.
  if (image->samples.size() != 0) {
    if (samples != nullptr) {
      std::memcpy(image->samples.data(), samples, image->samples.size());
    } else {
      std::memset(image->samples.data(), 0, image->samples.size());
    }
  }
  return std::move(*image);
}

imaging::DecodedImage make_photo(std::uint32_t width, std::uint32_t height) {
  auto image = make_image(width, height, imaging::SampleLayout::Rgb8);
  auto* p = image.samples.as<std::uint8_t>();
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x, p += 3) {
      // Red ramps left to right, green top to bottom, blue falls toward the bottom right, plus a
      // sine texture: at x = 0, y = 0 the texture is 0 and the pixel is (40, 60, 200).
      const double fx = static_cast<double>(x) / width, fy = static_cast<double>(y) / height;
      const double texture = 12.0 * std::sin(x * 0.37) * std::cos(y * 0.23);
      p[0] = static_cast<std::uint8_t>(std::clamp(40 + 180 * fx + texture, 0.0, 255.0));
      p[1] = static_cast<std::uint8_t>(std::clamp(60 + 150 * fy - texture, 0.0, 255.0));
      p[2] = static_cast<std::uint8_t>(std::clamp(200 - 120 * fx * fy + texture * 0.5, 0.0, 255.0));
    }
  }
  return image;
}

Bytes png_header_declaring(std::uint32_t width, std::uint32_t height, int colour_type) {
  // Starts from a real 1 × 1 PNG (four zero bytes cover one pixel at 8 bits) and changes only its
  // declared size, so the header claims a large picture over tiny data.
  testing::PngFixture small{1, 1, colour_type, 8, Bytes(4, 0)};
  Bytes file = testing::png_by_libpng(small);
  // Rewrite the IHDR size and its CRC; the pixel data stays that of 1 × 1.
  imaging::store_be32(file.data() + 16, width);
  imaging::store_be32(file.data() + 20, height);
  // CRC-32 over bytes 12 to 28, the chunk type and its 13 data bytes, computed bit by bit with the
  // reflected polynomial; 0u - (crc & 1u) is all ones only when the low bit is set, so the
  // polynomial is XORed in only then.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= file[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  imaging::store_be32(file.data() + 29, ~crc);
  return file;
}

}  // namespace glimbra::testing
