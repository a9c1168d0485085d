// Fixtures are written with libtiff itself, so that every storage variant
// (strips or tiles, chunky or planar, either byte order, compressed or not)
// can be asked for by name.
#include <tiffio.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "imaging/byte_order.hpp"
#include "support/decoding.hpp"
#include "support/fixtures.hpp"

namespace glimbra::imaging {
namespace {

// How a fixture stores its picture.
struct Storage {
  const char* name;
  std::uint16_t samples;  // per pixel
  std::uint16_t bits;
  std::uint16_t photometric;
  // When planar is set, set_common_fields writes PLANARCONFIG_SEPARATE and write_page emits one
  // plane per channel; tiled switches write_page from strips of two rows to 16 × 16 tiles.
  bool planar = false;
  bool tiled = false;
  std::uint16_t compression = COMPRESSION_NONE;
  // Read only by write_tiff, which opens the file with "wb" or "wl"; the tests that call TIFFOpen
  // themselves pass "w" and get libtiff's default order.
  bool big_endian = false;
};

constexpr std::uint32_t kWidth = 19;  // not a multiple of the 16 × 16 tiles
// With two rows per strip the five rows make strips of 2, 2 and 1 rows, and the whole picture sits
// in a single row of 16-row tiles whose second column holds only 3 pixels.
constexpr std::uint32_t kHeight = 5;

// Interleaved samples, 16-bit ones in the machine's order.
std::vector<std::uint8_t> pattern(const Storage& storage, std::uint32_t width, std::uint32_t height) {
  // Total sample count: for rgb8 it is 19 × 5 × 3 = 285, and rgb16 needs twice as many bytes.
  const std::size_t count = std::size_t{width} * height * storage.samples;
  std::vector<std::uint8_t> bytes(count * storage.bits / 8);
  for (std::size_t i = 0; i < count; ++i) {
    if (storage.bits == 16) {
      // The cast keeps the value modulo 65536; the large step changes the high byte as well as the
      // low one, so a decoder that swaps or drops a byte returns different samples.
      const auto value = static_cast<std::uint16_t>(i * 2459 + 17);
      std::memcpy(bytes.data() + 2 * i, &value, 2);
    } else {
      // Wraps modulo 256: sample 7 gives 7 × 37 + 5 = 264, stored as 8.
      bytes[i] = static_cast<std::uint8_t>(i * 37 + 5);
    }
  }
  return bytes;
}

void set_common_fields(TIFF* tif, const Storage& storage, std::uint32_t width, std::uint32_t height) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, storage.samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, storage.bits);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, storage.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, storage.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, storage.compression);
  // Palette pictures count with the grey ones here, as they also have a single colour sample per
  // pixel.
  const bool grey = storage.photometric == PHOTOMETRIC_MINISBLACK || storage.photometric == PHOTOMETRIC_MINISWHITE ||
                    storage.photometric == PHOTOMETRIC_PALETTE;
  // One sample beyond the colour ones (two for grey, four for RGB) is declared unassociated alpha,
  // which the decoder is expected to hand back unchanged in the GreyAlpha and Rgba layouts.
  if (storage.samples == (grey ? 2 : 4)) {
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
}

// Writes `data` (interleaved, as `pattern` makes it) as one page.
// `colormap` holds red, green and blue entries one table after the other.
void write_page(TIFF* tif, const Storage& storage, std::uint32_t width, std::uint32_t height,
                const std::vector<std::uint8_t>& data, std::vector<std::uint16_t>* colormap = nullptr) {
  set_common_fields(tif, storage, width, height);
  // The three tables start 256 entries apart, the 2^8 entries per table that an 8-bit palette
  // needs.
  if (colormap) TIFFSetField(tif, TIFFTAG_COLORMAP, colormap->data(), colormap->data() + 256, colormap->data() + 512);
  const std::size_t sample = storage.bits / 8;
  const std::size_t pixel = sample * storage.samples;
  const int planes = storage.planar ? storage.samples : 1;
  // For rgb16 planar: sample 2, pixel 6, planes 3 and take 2; chunky rgb16 has a single plane and
  // takes all 6 bytes of a pixel at once.
  const std::size_t take = storage.planar ? sample : pixel;  // bytes per pixel per plane
  // The bytes of plane `plane` (all channels when chunky) at (x, y).
  const auto at = [&](std::uint32_t x, std::uint32_t y, int plane) {
    // Offset into the interleaved source: in rgb8 planar, pixel (1, 0) of plane 2 is at (0 × 19 +
    // 1) × 3 + 2 = 5.
    return data.data() + (std::size_t{y} * width + x) * pixel + (storage.planar ? plane * sample : 0);
  };
  if (storage.tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    // TIFFTileSize is asked only after the tile sizes are set; with separate planes a tile holds
    // one channel, so it is 16 × 16 × take bytes.
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tif)));
    for (int plane = 0; plane < planes; ++plane) {
      for (std::uint32_t ty = 0; ty < height; ty += 16) {
        for (std::uint32_t tx = 0; tx < width; tx += 16) {
          // Edge tiles reach past the picture (the second column covers 3 real pixels, rows 5 to
          // 15 none), and zeroing keeps those bytes the same from tile to tile and run to run.
          std::fill(tile.begin(), tile.end(), 0);
          for (std::uint32_t y = ty; y < std::min(height, ty + 16); ++y) {
            for (std::uint32_t x = tx; x < std::min(width, tx + 16); ++x) {
              // Tile rows are always 16 pixels long, whatever part of them the picture covers.
              std::memcpy(tile.data() + ((y - ty) * 16 + (x - tx)) * take, at(x, y, plane), take);
            }
          }
          // An ASSERT in this void helper ends only write_page; the calling test keeps running,
          // already marked as failed.
          ASSERT_GE(TIFFWriteTile(tif, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(plane)), 0);
        }
      }
    }
  } else {
    // Two rows per strip, so the five rows make three strips and the last one is short.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
    // Holds one row of one plane when planar, or of all channels when chunky.
    std::vector<std::uint8_t> line(width * take);
    for (int plane = 0; plane < planes; ++plane) {
      for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) std::memcpy(line.data() + x * take, at(x, y, plane), take);
        // All rows of one plane are written before the next plane begins, as libtiff keeps
        // separate planes in separate strips, one plane's after another's.
        ASSERT_GE(TIFFWriteScanline(tif, line.data(), y, static_cast<std::uint16_t>(plane)), 0);
      }
    }
  }
  // Closes this page's directory, so a second write_page call on the same handle starts a second
  // page, as OnlyTheFirstPageIsRead relies on.
  ASSERT_TRUE(TIFFWriteDirectory(tif));
}

std::string write_tiff(const testing::TempDir& dir, const Storage& storage, const std::vector<std::uint8_t>& data) {
  // Files are named after the storage, so every case written into one directory needs a name of
  // its own.
  const std::string path = dir.file(std::string(storage.name) + ".tif");
  TIFF* tif = TIFFOpen(path.c_str(), storage.big_endian ? "wb" : "wl");
  // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value;
  // with a null handle the path is still returned, with nothing written to it.
  EXPECT_NE(tif, nullptr);
  if (tif) {
    write_page(tif, storage, kWidth, kHeight, data);
    TIFFClose(tif);
  }
  return path;
}

TEST(DecodeTiff, StoredLayoutsComeOutAsStored) {
  struct Case {
    Storage storage;
    SampleLayout layout;
  };
  // Storage fields in order are name, samples, bits, photometric, planar, tiled, compression and
  // big_endian; together the cases cover strips and tiles, chunky and planar, both byte orders and
  // three compressions.
  const Case cases[] = {
      {{"grey8", 1, 8, PHOTOMETRIC_MINISBLACK}, SampleLayout::Grey8},
      {{"grey-alpha8", 2, 8, PHOTOMETRIC_MINISBLACK, false, false, COMPRESSION_LZW}, SampleLayout::GreyAlpha8},
      {{"rgb8", 3, 8, PHOTOMETRIC_RGB}, SampleLayout::Rgb8},
      {{"rgba8", 4, 8, PHOTOMETRIC_RGB, false, false, COMPRESSION_ADOBE_DEFLATE}, SampleLayout::Rgba8},
      {{"grey16", 1, 16, PHOTOMETRIC_MINISBLACK, false, false, COMPRESSION_NONE, true}, SampleLayout::Grey16},
      {{"grey-alpha16", 2, 16, PHOTOMETRIC_MINISBLACK}, SampleLayout::GreyAlpha16},
      {{"rgb16", 3, 16, PHOTOMETRIC_RGB, false, false, COMPRESSION_LZW, true}, SampleLayout::Rgb16},
      {{"rgba16", 4, 16, PHOTOMETRIC_RGB}, SampleLayout::Rgba16},
      {{"rgb8-planar", 3, 8, PHOTOMETRIC_RGB, true}, SampleLayout::Rgb8},
      {{"grey-alpha16-planar", 2, 16, PHOTOMETRIC_MINISBLACK, true, false, COMPRESSION_ADOBE_DEFLATE},
       SampleLayout::GreyAlpha16},
      {{"grey8-tiled", 1, 8, PHOTOMETRIC_MINISBLACK, false, true}, SampleLayout::Grey8},
      {{"rgb16-tiled", 3, 16, PHOTOMETRIC_RGB, false, true, COMPRESSION_LZW, true}, SampleLayout::Rgb16},
      {{"rgba8-tiled-planar", 4, 8, PHOTOMETRIC_RGB, true, true}, SampleLayout::Rgba8},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    const auto data = pattern(c.storage, kWidth, kHeight);
    const auto image = testing::decode_file(write_tiff(dir, c.storage, data), SourceFormat::Tiff);
    ASSERT_TRUE(image) << c.storage.name;
    EXPECT_EQ(image->width, kWidth) << c.storage.name;
    EXPECT_EQ(image->height, kHeight) << c.storage.name;
    EXPECT_EQ(image->layout, c.layout) << c.storage.name;
    ASSERT_EQ(image->samples.size(), data.size()) << c.storage.name;
    // Whatever the storage, the decoded samples must equal the interleaved, native-order bytes
    // from pattern, so planes, tiles and byte order must all be undone by the decoder.
    EXPECT_EQ(std::memcmp(image->samples.data(), data.data(), data.size()), 0) << c.storage.name;
  }
}

TEST(DecodeTiff, OtherPhotometricsBecomeRgba8) {
  testing::TempDir dir;
  {  // palette
    const Storage storage{"palette", 1, 8, PHOTOMETRIC_PALETTE};
    const auto data = pattern(storage, kWidth, kHeight);
    const std::string path = dir.file("palette.tif");
    // Opened with "w", libtiff's default byte order; write_tiff is not used because this page
    // needs a colour map.
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    std::vector<std::uint16_t> colormap(768);
    for (unsigned i = 0; i < 256; ++i) {
      // Multiplying by 257 spreads 8-bit i over the 16-bit range (255 → 65535), so the expected
      // 8-bit colours are red = index, green = 255 − index and blue = index × 7 mod 256.
      colormap[i] = static_cast<std::uint16_t>(i * 257);
      colormap[256 + i] = static_cast<std::uint16_t>((255 - i) * 257);
      colormap[512 + i] = static_cast<std::uint16_t>((i * 7 % 256) * 257);
    }
    write_page(tif, storage, kWidth, kHeight, data, &colormap);
    TIFFClose(tif);
    const auto image = testing::decode_file(path, SourceFormat::Tiff);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->layout, SampleLayout::Rgba8);
    // Each one-byte index becomes four bytes of RGBA.
    ASSERT_EQ(image->samples.size(), data.size() * 4);
    const auto* px = image->samples.as<std::uint8_t>();
    for (std::size_t i = 0; i < data.size(); ++i) {
      ASSERT_EQ(px[4 * i + 0], data[i]) << i;
      ASSERT_EQ(px[4 * i + 1], 255 - data[i]) << i;
      ASSERT_EQ(px[4 * i + 2], data[i] * 7 % 256) << i;
      ASSERT_EQ(px[4 * i + 3], 255) << i;
    }
  }
  {  // min-is-white grey
    const Storage storage{"min-is-white", 1, 8, PHOTOMETRIC_MINISWHITE};
    const auto data = pattern(storage, kWidth, kHeight);
    // Index 0 of a min-is-white picture is white, so every grey comes out inverted: sample 5
    // becomes 250.
    const auto image = testing::decode_file(write_tiff(dir, storage, data), SourceFormat::Tiff);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->layout, SampleLayout::Rgba8);
    const auto* px = image->samples.as<std::uint8_t>();
    for (std::size_t i = 0; i < data.size(); ++i) {
      // Only the first channel and alpha are checked here.
      ASSERT_EQ(px[4 * i], 255 - data[i]) << i;
      ASSERT_EQ(px[4 * i + 3], 255) << i;
    }
  }
  {  // one bit per pixel, eight pixels to a byte
    const std::string path = dir.file("bilevel.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    // Ten one-bit pixels need two bytes per row, of which the last six bits are padding.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 10);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    // Bits are taken from the top of each byte: the first byte sets pixels 0 and 2, the second
    // sets pixel 9, and min-is-black turns each set bit into 255.
    std::uint8_t row[2] = {0b10100000, 0b01000000};
    ASSERT_GE(TIFFWriteScanline(tif, row, 0, 0), 0);
    TIFFClose(tif);
    const auto image = testing::decode_file(path, SourceFormat::Tiff);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->layout, SampleLayout::Rgba8);
    EXPECT_EQ(image->width, 10u);
    const unsigned expected[10] = {255, 0, 255, 0, 0, 0, 0, 0, 0, 255};
    for (unsigned x = 0; x < 10; ++x) EXPECT_EQ(image->samples.as<std::uint8_t>()[4 * x], expected[x]) << x;
  }
}

TEST(DecodeTiff, OnlyTheFirstPageIsRead) {
  testing::TempDir dir;
  const Storage first{"first", 3, 8, PHOTOMETRIC_RGB};
  // A second page of another shape (3 × 3, 16-bit grey), so any reading of it would show in the
  // layout, width or samples.
  const Storage second{"second", 1, 16, PHOTOMETRIC_MINISBLACK};
  const auto data = pattern(first, kWidth, kHeight);
  const std::string path = dir.file("pages.tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  write_page(tif, first, kWidth, kHeight, data);
  write_page(tif, second, 3, 3, pattern(second, 3, 3));
  TIFFClose(tif);
  const auto image = testing::decode_file(path, SourceFormat::Tiff);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->layout, SampleLayout::Rgb8);
  EXPECT_EQ(image->width, kWidth);
  ASSERT_EQ(image->samples.size(), data.size());
  EXPECT_EQ(std::memcmp(image->samples.data(), data.data(), data.size()), 0);
}

// A little-endian baseline RGB file with one strip and an IFD of nine
// entries, the size given by hand.
std::vector<std::uint8_t> tiny_tiff(std::uint32_t width, std::uint32_t height, std::uint32_t strip_bytes) {
  // II selects little-endian, 42 is TIFF's magic number and 8 is the offset of the first
  // directory, right after these eight bytes.
  std::vector<std::uint8_t> bytes = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const auto u16 = [&](std::uint16_t v) { bytes.insert(bytes.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  // Each entry is 12 bytes: tag, type, a count of 1 and a 4-byte value; a SHORT (type 3) fills the
  // first two of those bytes and the other two are zero.
  const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    u16(tag);
    u16(type);
    u32(1);
    if (type == 3) {
      u16(static_cast<std::uint16_t>(value));
      u16(0);
    } else {
      u32(value);
    }
  };
  // Header 8, entry count 2, nine entries of 12 and the 4-byte next-directory offset: 122, where
  // the strip begins.
  constexpr std::uint32_t kIfdEnd = 8 + 2 + 9 * 12 + 4;
  u16(9);
  // Entries in ascending tag order: width, height, 8 bits, no compression, RGB, strip offset, 3
  // samples, rows per strip (one strip for the whole picture) and strip byte count.
  entry(256, 4, width);
  entry(257, 4, height);
  entry(258, 3, 8);
  entry(259, 3, 1);
  entry(262, 3, 2);
  entry(273, 4, kIfdEnd);
  entry(277, 3, 3);
  entry(278, 4, height);
  entry(279, 4, strip_bytes);
  // A zero next-directory offset: a single page.
  u32(0);
  // Only eight bytes of strip data follow, whatever strip_bytes claims: 2 × 1 RGB needs 6 and
  // fits, 3 × 3 needs 27 and does not.
  bytes.resize(bytes.size() + 8, 0x55);
  return bytes;
}

TEST(DecodeTiff, MalformedFilesAreRefused) {
  testing::TempDir dir;
  const Storage storage{"good", 3, 8, PHOTOMETRIC_RGB};
  const auto good = testing::read_file(write_tiff(dir, storage, pattern(storage, kWidth, kHeight)));
  // The builder must itself yield a decodable file, so each refusal below comes from the one flaw
  // its case carries.
  ASSERT_TRUE(testing::decode_bytes(tiny_tiff(2, 1, 6), SourceFormat::Tiff));
  const struct {
    const char* name;
    std::vector<std::uint8_t> file;
  } cases[] = {
      {"empty", {}},
      {"header alone", {'I', 'I', 42, 0}},
      {"cut in half", {good.begin(), good.begin() + static_cast<long>(good.size() / 2)}},
      {"directory past the end", {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x0F, 0, 0}},
      {"text", testing::bytes_of("not a TIFF file at all, only text")},
      {"strip holding 8 of its 27 bytes", tiny_tiff(3, 3, 27)},
      {"no width", tiny_tiff(0, 1, 6)},
  };
  // Every case must be refused, each reported by its name.
  for (const auto& c : cases) EXPECT_FALSE(testing::decode_bytes(c.file, SourceFormat::Tiff)) << c.name;
}

TEST(DecodeTiff, HugeHeaderIsRefusedWithoutAllocating) {
  for (const auto& [width, height] : {std::pair{100000u, 100000u}, std::pair{16384u, 16384u},
                                      std::pair{0xFFFFFFFFu, 0xFFFFFFFFu}}) {
    // The strip claims 0xFFFFFFFF bytes in a file of 130, and the third argument equals the 122 of
    // tiny_tiff's directory end. The first two sizes ask for 3 × 10^10 and 805,306,368 bytes of
    // RGB; for the last, width × height × 3 exceeds 2^64, so the byte count cannot even be formed
    // in 64 bits.
    EXPECT_EQ(testing::decode_with_small_address_space(tiny_tiff(width, height, 0xFFFFFFFF), SourceFormat::Tiff,
                                                       8 + 2 + 9 * 12 + 4),
              testing::LimitedDecode::Refused)
        << width << "x" << height;
  }
}

TEST(DecodeTiff, LibtiffGetsOnlyWhatThePictureLeaves) {
  // A 64 × 64 min-is-white picture in one 4096-byte strip goes through
  // libtiff's RGBA reader, which reads the strip into a buffer of its own.
  testing::TempDir dir;
  const std::string path = dir.file("one-strip.tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  // Uncompressed, one sample per pixel and 64 rows per strip, so the single strip holds 64 × 64 =
  // 4096 bytes.
  set_common_fields(tif, {"one-strip", 1, 8, PHOTOMETRIC_MINISWHITE}, 64, 64);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
  std::vector<std::uint8_t> line(64, 40);
  for (std::uint32_t y = 0; y < 64; ++y) ASSERT_GE(TIFFWriteScanline(tif, line.data(), y, 0), 0);
  TIFFClose(tif);
  // The RGBA output alone: 64 × 64 × 4 = 16384 bytes.
  constexpr std::uint64_t kPicture = 64 * 64 * 4;
  // With only 1024 bytes beyond the picture the 4096-byte strip buffer cannot fit, so decoding
  // must fail; with 1 MiB to spare it must succeed.
  EXPECT_FALSE(testing::decode_file(path, SourceFormat::Tiff, kPicture + 1024));
  EXPECT_TRUE(testing::decode_file(path, SourceFormat::Tiff, kPicture + (1u << 20)));
}

}  // namespace
}  // namespace glimbra::imaging

namespace glimbra::imaging {
namespace {

// Files from independent writers: ImageMagick's TIFF encoder, and tiffcp's
// JPEG recoding, which stores YCbCr. The picture is grey, so that chroma
// subsampling leaves the lossy copy close to the original.
TEST(DecodeTiff, FilesFromOtherWriters) {
  // command -v runs in the shell; a non-zero status means at least one tool is absent, and the
  // test is skipped rather than failed.
  if (std::system("command -v convert >/dev/null && command -v tiffcp >/dev/null") != 0) {
    GTEST_SKIP() << "ImageMagick's convert and libtiff-tools' tiffcp are needed (scripts/install-deps.sh)";
  }
  testing::TempDir dir;
  const std::string rgb = dir.file("rgb.tif"), ycbcr = dir.file("ycbcr.tif"), raw = dir.file("rgb.raw");
  // A 16 × 4 grey gradient forced to 8-bit TrueColor, so the TIFF holds three equal RGB samples
  // per pixel.
  ASSERT_EQ(std::system(("convert -size 16x4 gradient:white-black -type TrueColor -depth 8 " + rgb).c_str()), 0);
  // The same picture dumped as raw RGB, 16 × 4 × 3 = 192 bytes, is the reference for both decodes.
  ASSERT_EQ(std::system(("convert " + rgb + " -depth 8 rgb:" + raw).c_str()), 0);
  // tiffcp recompresses the RGB file as JPEG, giving a second file written by another program.
  ASSERT_EQ(std::system(("tiffcp -c jpeg " + rgb + " " + ycbcr).c_str()), 0);
  ASSERT_TRUE(testing::file_has_signature(rgb, SourceFormat::Tiff));
  ASSERT_TRUE(testing::file_has_signature(ycbcr, SourceFormat::Tiff));
  const auto expected = testing::read_file(raw);
  const auto image = testing::decode_file(rgb, SourceFormat::Tiff);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->layout, SampleLayout::Rgb8);
  ASSERT_EQ(image->samples.size(), expected.size());
  EXPECT_EQ(std::memcmp(image->samples.data(), expected.data(), expected.size()), 0);
  const auto lossy = testing::decode_file(ycbcr, SourceFormat::Tiff);
  ASSERT_TRUE(lossy);
  // The JPEG-compressed file comes out as Rgba8 rather than Rgb8.
  EXPECT_EQ(lossy->layout, SampleLayout::Rgba8);
  EXPECT_EQ(lossy->width, 16u);
  EXPECT_EQ(lossy->height, 4u);
  for (std::size_t i = 0; i < expected.size() / 3; ++i) {
    // Only the first channel of each pixel is compared, allowing 12 levels for the lossy coding.
    EXPECT_NEAR(lossy->samples.as<std::uint8_t>()[4 * i], expected[3 * i], 12) << i;
  }
}

}  // namespace
}  // namespace glimbra::imaging
