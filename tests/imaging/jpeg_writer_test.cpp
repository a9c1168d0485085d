/*
 * Checks the JPEG writer from outside: synthetic pictures (photo-like gradients, noise, flat
 * colour) go through encode_jpeg into a VectorSink, segments() splits the file and checks its
 * marker structure, and decode() runs it back through libjpeg, recording any warning, while psnr()
 * measures the loss. Header segments are compared byte for byte with libjpeg's own encoder at
 * quality 75. Further tests cover refused layouts and sizes, alpha being dropped, sinks that fail,
 * and pinned sizes and digests for fixed pictures.
 */
#include "imaging/jpeg_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <jpeglib.h>

#include "support/fixtures.hpp"
#include "support/pinning.hpp"

namespace glimbra::imaging {
namespace {

using testing::make_image;

// Smooth gradients with a little deterministic texture, like a photo.
DecodedImage photo_like(std::uint32_t width, std::uint32_t height, SampleLayout layout) {
  DecodedImage image = make_image(width, height, layout);
  const unsigned channels = channel_count(layout);
  // A fixed seed and a linear congruential step, so every run builds the same picture.
  std::uint32_t noise = 12345;
  for (std::uint32_t y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint8_t*>(image.row(y));
    for (std::uint32_t x = 0; x < width; ++x) {
      noise = noise * 1103515245u + 12345u;
      // Bits 16 and up of the state give a texture between −4 and +4.
      const double texture = static_cast<double>((noise >> 16) % 9) - 4.0;
      const double fx = static_cast<double>(x) / width;
      const double fy = static_cast<double>(y) / height;
      const double base[3] = {
          40 + 170 * fx + 20 * std::sin(y * 0.05),
          60 + 120 * fy + 30 * std::cos(x * 0.03),
          200 - 150 * fx * fy,
      };
      for (unsigned c = 0; c < channels; ++c) {
        // A channel beyond colour (alpha) takes a texture-free ramp of 255 × x / width; a grey
        // picture uses only the first base value.
        const double v = (c < 3 ? base[c] : 255.0 * fx) + (c < 3 ? texture : 0);
        // Clamped to 0–255, then truncated.
        row[x * channels + c] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
      }
    }
  }
  return image;
}

std::vector<std::uint8_t> encode(const DecodedImage& image) {
  VectorSink sink;
  // EXPECT rather than ASSERT, so the helper can still return whatever the sink holds.
  EXPECT_TRUE(encode_jpeg(image, sink));
  return sink.bytes();
}

struct Decoded {
  unsigned width = 0;
  unsigned height = 0;
  unsigned components = 0;
  bool warned = false;
  std::vector<std::uint8_t> samples;
};

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  bool warned;
};

// libjpeg, an independent decoder. Warnings (corrupt entropy data, a missing
// marker) are recorded: our files must decode without any.
std::optional<Decoded> decode(const std::vector<std::uint8_t>& file) {
  jpeg_decompress_struct cinfo;
  // base must stay the first member: libjpeg hands back a pointer to it as c->err, which the
  // callbacks cast back to the whole ErrorManager.
  ErrorManager errors;
  cinfo.err = jpeg_std_error(&errors.base);
  errors.warned = false;
  // error_exit may not return into libjpeg, so it jumps back to the setjmp below, which destroys
  // the decompressor and yields no result.
  errors.base.error_exit = [](j_common_ptr c) {
    std::longjmp(reinterpret_cast<ErrorManager*>(c->err)->jump, 1);
  };
  errors.base.emit_message = [](j_common_ptr c, int level) {
    // libjpeg reports warnings at level −1 and trace messages at 0 and above; only warnings are
    // noted, and nothing is printed.
    if (level < 0) reinterpret_cast<ErrorManager*>(c->err)->warned = true;
  };
  static Decoded result;  // not destroyed by longjmp
  // Reset on each call; the static makes decode non-reentrant, and the returned optional holds a
  // copy of it.
  result = Decoded{};
  // Reached twice when decoding fails: first returning 0, then non-zero after error_exit's
  // longjmp.
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return std::nullopt;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  result.width = cinfo.output_width;
  result.height = cinfo.output_height;
  result.components = static_cast<unsigned>(cinfo.output_components);
  // Interleaved output rows of output_components bytes per pixel.
  const std::size_t stride = static_cast<std::size_t>(result.width) * result.components;
  result.samples.resize(stride * result.height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = result.samples.data() + cinfo.output_scanline * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  // Warnings raised anywhere in the decode, including in jpeg_finish_decompress, are copied out.
  result.warned = errors.warned;
  return result;
}

// PSNR of the decoded samples against the picture's colour (or grey) samples.
double psnr(const DecodedImage& image, const Decoded& decoded) {
  const unsigned channels = channel_count(image.layout);
  double squared = 0;
  std::size_t count = 0;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint8_t*>(image.row(y));
    for (std::uint32_t x = 0; x < image.width; ++x) {
      // Only the decoded components are compared, taken from the start of each source pixel, so an
      // Rgba8 picture's alpha is skipped while source and decoded rows each keep their own stride.
      for (unsigned c = 0; c < decoded.components; ++c) {
        const double d = static_cast<double>(row[x * channels + c]) -
                         decoded.samples[(static_cast<std::size_t>(y) * image.width + x) * decoded.components + c];
        squared += d * d;
        ++count;
      }
    }
  }
  // Identical samples would divide by zero below; 99 dB stands for a perfect match.
  if (squared == 0) return 99;
  // For a mean squared error of 10: 10 × log10(65025 / 10) ≈ 38.1 dB.
  return 10 * std::log10(255.0 * 255.0 / (squared / count));
}

struct Segment {
  std::uint8_t marker;
  std::vector<std::uint8_t> body;  // after the length field
};

// Splits a file into its segments up to SOS, checks the entropy-coded data
// for unstuffed 0xFF bytes and that EOI ends the file.
std::vector<Segment> segments(const std::vector<std::uint8_t>& file) {
  std::vector<Segment> list;
  EXPECT_GE(file.size(), 4u);
  EXPECT_EQ(file[0], 0xFF);
  EXPECT_EQ(file[1], 0xD8);
  std::size_t pos = 2;
  // Each marker segment needs at least the marker and its two-byte length.
  while (pos + 4 <= file.size()) {
    EXPECT_EQ(file[pos], 0xFF) << "at " << pos;
    const std::uint8_t marker = file[pos + 1];
    // A big-endian length that counts itself but not the marker, so the body spans length − 2
    // bytes: a 65-byte DQT body has a length of 67.
    const std::size_t length = file[pos + 2] << 8 | file[pos + 3];
    EXPECT_LE(pos + 2 + length, file.size());
    list.push_back({marker, std::vector<std::uint8_t>(file.begin() + pos + 4, file.begin() + pos + 2 + length)});
    pos += 2 + length;
    // What follows SOS is entropy-coded data, not segments.
    if (marker == 0xDA) break;
  }
  EXPECT_GE(file.size(), pos + 2);
  EXPECT_EQ(file[file.size() - 2], 0xFF);
  EXPECT_EQ(file[file.size() - 1], 0xD9);
  // The last two bytes are EOI and are left out; every 0xFF in between must be followed by 0x00
  // and the pair is skipped, so a restart marker (0xFF followed by any other byte) fails here too.
  for (std::size_t i = pos; i + 2 < file.size(); ++i) {
    if (file[i] == 0xFF) {
      EXPECT_EQ(file[i + 1], 0x00) << "unstuffed 0xFF at " << i;
      ++i;
    }
  }
  return list;
}

TEST(JpegWriter, SegmentsComeInOrderWithTheirContents) {
  struct Case {
    SampleLayout layout;
    unsigned components;
  };
  for (const Case c : {Case{SampleLayout::Rgb8, 3}, Case{SampleLayout::Grey8, 1}}) {
    SCOPED_TRACE(c.components);
    const auto file = encode(photo_like(300, 200, c.layout));
    const auto list = segments(file);

    std::vector<std::uint8_t> markers;
    for (const auto& s : list) markers.push_back(s.marker);
    // APP0, SOF0, quantisation tables, Huffman tables and SOS, each table in a segment of its own:
    // colour needs two quantisation and four Huffman tables, grey one and two.
    const std::vector<std::uint8_t> expected_markers =
        c.components == 3 ? std::vector<std::uint8_t>{0xE0, 0xC0, 0xDB, 0xDB, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}
                          : std::vector<std::uint8_t>{0xE0, 0xC0, 0xDB, 0xC4, 0xC4, 0xDA};
    ASSERT_EQ(markers, expected_markers);

    // SOI, then APP0 of length 16: the JFIF identifier with its zero byte, version 1.02, no
    // density unit, a 1 × 1 density and no thumbnail.
    const std::uint8_t app0[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F',
                                 0x00, 0x01, 0x02, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + 20),
              std::vector<std::uint8_t>(std::begin(app0), std::end(app0)));

    // Precision 8, height 200, width 300 (1 × 256 + 44), the component count, then component 1
    // with 1 × 1 sampling and table 0; colour components 2 and 3 use table 1, also at 1 × 1, so
    // chroma is not subsampled.
    std::vector<std::uint8_t> sof = {8, 0, 200, 1, 44, static_cast<std::uint8_t>(c.components), 1, 0x11, 0};
    if (c.components == 3) sof.insert(sof.end(), {2, 0x11, 1, 3, 0x11, 1});
    EXPECT_EQ(list[1].body, sof);

    // Table 0, then table 1: K.1 and K.2 at half scale, zig-zag order.
    const auto& dqt0 = list[2].body;
    // One byte of precision and table id, then 64 one-byte entries.
    ASSERT_EQ(dqt0.size(), 65u);
    EXPECT_EQ(dqt0[0], 0x00);
    EXPECT_EQ(std::vector<std::uint8_t>(dqt0.begin() + 1, dqt0.begin() + 7),
              (std::vector<std::uint8_t>{8, 6, 6, 7, 6, 5}));
    // Halving rounds upward, as 99 becoming 50 shows.
    EXPECT_EQ(dqt0[64], 50);  // 99 → 50
    if (c.components == 3) {
      const auto& dqt1 = list[3].body;
      ASSERT_EQ(dqt1.size(), 65u);
      EXPECT_EQ(dqt1[0], 0x01);
      EXPECT_EQ(std::vector<std::uint8_t>(dqt1.begin() + 1, dqt1.begin() + 7),
                (std::vector<std::uint8_t>{9, 9, 9, 12, 11, 12}));
    }

    const std::size_t first_dht = c.components == 3 ? 4 : 3;
    // Each body is a class-and-id byte, 16 code-length counts and the symbols: 12 DC symbols give
    // 29 bytes, 162 AC symbols 179. 0x00 and 0x10 are the DC and AC tables numbered 0, 0x01 and
    // 0x11 those numbered 1.
    const std::vector<std::pair<std::uint8_t, std::size_t>> tables =
        c.components == 3 ? std::vector<std::pair<std::uint8_t, std::size_t>>{{0x00, 29}, {0x10, 179}, {0x01, 29}, {0x11, 179}}
                          : std::vector<std::pair<std::uint8_t, std::size_t>>{{0x00, 29}, {0x10, 179}};
    for (std::size_t i = 0; i < tables.size(); ++i) {
      EXPECT_EQ(list[first_dht + i].body[0], tables[i].first);
      EXPECT_EQ(list[first_dht + i].body.size(), tables[i].second);
    }

    // The component count, each component with its DC and AC table numbers, then the spectral
    // range 0 to 63 and no successive approximation, as baseline sequential coding has it.
    std::vector<std::uint8_t> sos = {static_cast<std::uint8_t>(c.components), 1, 0x00};
    if (c.components == 3) sos.insert(sos.end(), {2, 0x11, 3, 0x11});
    sos.insert(sos.end(), {0, 63, 0});
    EXPECT_EQ(list.back().body, sos);
  }
}

// libjpeg-turbo at quality 75 uses the same scaling of the same Annex K
// tables and the same typical Huffman tables, so with 4:4:4 and JFIF 1.02 it
// writes exactly our headers: an independent check of every table byte.
std::vector<std::uint8_t> libjpeg_encode(const DecodedImage& image, int components) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = components;
  cinfo.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  // Forcing baseline keeps each quantisation entry to one byte.
  jpeg_set_quality(&cinfo, 75, TRUE);
  // libjpeg's defaults subsample chroma; 1 × 1 for every component matches the writer's 4:4:4.
  for (int c = 0; c < components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  // Matches the version bytes 0x01 0x02 expected in the writer's APP0.
  cinfo.JFIF_minor_version = 2;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg takes non-const rows; they are only read.
    auto* row = const_cast<JSAMPROW>(reinterpret_cast<const JSAMPLE*>(image.row(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // jpeg_mem_dest allocated the buffer with malloc, so it is copied out and released with free.
  std::vector<std::uint8_t> file(buffer, buffer + size);
  std::free(buffer);
  jpeg_destroy_compress(&cinfo);
  return file;
}

// libjpeg puts DQT before SOF0; the segments themselves must be identical.
TEST(JpegWriter, HeaderSegmentsMatchLibjpegAtQuality75) {
  for (const auto layout : {SampleLayout::Rgb8, SampleLayout::Grey8}) {
    // 37 × 21 is not a multiple of 8 in either direction.
    const DecodedImage image = photo_like(37, 21, layout);
    const auto ours = segments(encode(image));
    const auto theirs = segments(libjpeg_encode(image, static_cast<int>(channel_count(layout))));
    // Segments are grouped by marker before comparing, so the different position of DQT does not
    // matter, while the number and order of segments of each kind do.
    for (const std::uint8_t marker : {0xE0, 0xC0, 0xDB, 0xC4, 0xDA}) {
      std::vector<std::vector<std::uint8_t>> a, b;
      for (const auto& s : ours) if (s.marker == marker) a.push_back(s.body);
      for (const auto& s : theirs) if (s.marker == marker) b.push_back(s.body);
      EXPECT_EQ(a, b) << "marker " << static_cast<int>(marker);
    }
  }
}

TEST(JpegWriter, PhotoRoundTripsAbove30Decibels) {
  struct Case {
    SampleLayout layout;
    unsigned components;
  };
  for (const Case c : {Case{SampleLayout::Rgb8, 3}, Case{SampleLayout::Grey8, 1}}) {
    const DecodedImage image = photo_like(320, 240, c.layout);
    const auto decoded = decode(encode(image));
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->warned);
    EXPECT_EQ(decoded->width, 320u);
    EXPECT_EQ(decoded->height, 240u);
    EXPECT_EQ(decoded->components, c.components);
    EXPECT_GT(psnr(image, *decoded), 30.0) << c.components;
  }
}

// Noise codes to long runs of large coefficients and many 0xFF bytes: the
// stuffing and the bit buffer's word boundaries get exercised.
TEST(JpegWriter, NoiseDecodesWithoutWarnings) {
  DecodedImage image = make_image(203, 101, SampleLayout::Rgb8);
  std::uint32_t state = 7;
  for (std::size_t i = 0; i < image.samples.size(); ++i) {
    // A linear congruential generator; only the top eight bits are kept, as the low bits of such a
    // generator repeat quickly.
    state = state * 1664525u + 1013904223u;
    image.samples.as<std::uint8_t>()[i] = static_cast<std::uint8_t>(state >> 24);
  }
  const auto file = encode(image);
  // Called for its checks on byte stuffing and EOI; the segment list is not needed.
  segments(file);
  const auto decoded = decode(file);
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded->warned);
  // Random samples lose far more to quantisation, so only 10 dB is asked.
  EXPECT_GT(psnr(image, *decoded), 10.0);
}

TEST(JpegWriter, FlatColourDecodesWithinTwo) {
  DecodedImage image = make_image(19, 11, SampleLayout::Rgb8);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      auto* p = reinterpret_cast<std::uint8_t*>(image.row(y)) + x * 3;
      p[0] = 200;
      p[1] = 30;
      p[2] = 90;
    }
  }
  const auto decoded = decode(encode(image));
  ASSERT_TRUE(decoded);
  for (std::size_t i = 0; i < decoded->samples.size(); ++i) {
    // Samples alternate red, green and blue, so the index modulo 3 picks the expected value.
    const int expected = i % 3 == 0 ? 200 : i % 3 == 1 ? 30 : 90;
    ASSERT_NEAR(decoded->samples[i], expected, 2) << "sample " << i;
  }
}

TEST(JpegWriter, SidesThatAreNotMultiplesOfEightReplicateTheEdge) {
  struct Size {
    std::uint32_t width, height;
  };
  // Sizes from a single pixel to a row of 1001, each with at least one side that is not a multiple
  // of 8.
  for (const Size s : {Size{1, 1}, Size{9, 9}, Size{13, 5}, Size{8, 17}, Size{1001, 3}}) {
    SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height);
    const DecodedImage image = photo_like(s.width, s.height, SampleLayout::Rgb8);
    const auto decoded = decode(encode(image));
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->warned);
    EXPECT_EQ(decoded->width, s.width);
    EXPECT_EQ(decoded->height, s.height);
    // Padding by zeros instead of the edge would ring into the last pixels.
    EXPECT_GT(psnr(image, *decoded), 30.0);
  }
}

TEST(JpegWriter, RefusedPicturesWriteNothing) {
  struct Case {
    std::uint32_t width, height;
    SampleLayout layout;
  };
  // Every layout beyond 8 bits per sample, a zero side, and a side of 65536, one past what SOF's
  // 16-bit fields hold.
  const Case cases[] = {
      {4, 4, SampleLayout::Grey16},    {4, 4, SampleLayout::GreyAlpha16}, {4, 4, SampleLayout::Rgb16},
      {4, 4, SampleLayout::Rgba16},    {4, 4, SampleLayout::RgbF32},      {4, 4, SampleLayout::RgbaF32},
      {0, 5, SampleLayout::Rgb8},      {5, 0, SampleLayout::Grey8},       {65536, 1, SampleLayout::Rgb8},
      {1, 65536, SampleLayout::Grey8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " layout " << static_cast<int>(c.layout));
    const DecodedImage image = make_image(c.width, c.height, c.layout);
    EXPECT_FALSE(jpeg_accepts(image));
    VectorSink sink;
    EXPECT_FALSE(encode_jpeg(image, sink));
    // Refusal happens before any byte reaches the sink.
    EXPECT_TRUE(sink.bytes().empty());
  }
  for (const auto layout : {SampleLayout::Grey8, SampleLayout::GreyAlpha8, SampleLayout::Rgb8, SampleLayout::Rgba8}) {
    // 65535, the largest value SOF can hold, is accepted for each 8-bit layout, with or without
    // alpha.
    EXPECT_TRUE(jpeg_accepts(make_image(1, 65535, layout)));
  }
  // The largest side libjpeg decodes is 65500, so the widest file is only parsed.
  const auto widest = segments(encode(make_image(65535, 1, SampleLayout::Grey8)));
  ASSERT_GE(widest.size(), 2u);
  // SOF body: precision 8, height 1, width 0xFFFF, one component with 1 × 1 sampling and table 0.
  EXPECT_EQ(widest[1].body, (std::vector<std::uint8_t>{8, 0, 1, 0xFF, 0xFF, 1, 1, 0x11, 0}));
}

// Alpha is dropped, never blended: the colour samples alone make the file.
TEST(JpegWriter, AlphaIsDroppedNotBlended) {
  struct Case {
    SampleLayout with_alpha, without;
  };
  for (const Case c : {Case{SampleLayout::Rgba8, SampleLayout::Rgb8}, Case{SampleLayout::GreyAlpha8, SampleLayout::Grey8}}) {
    const DecodedImage opaque = photo_like(21, 13, c.without);
    DecodedImage translucent = photo_like(21, 13, c.with_alpha);
    const unsigned colours = channel_count(c.without);
    for (std::uint32_t y = 0; y < 13; ++y) {
      for (std::uint32_t x = 0; x < 21; ++x) {
        // The translucent picture has one more channel than the opaque one, so its pixel stride is
        // colours + 1.
        auto* p = reinterpret_cast<std::uint8_t*>(translucent.row(y)) + x * (colours + 1);
        std::memcpy(p, reinterpret_cast<const std::uint8_t*>(opaque.row(y)) + x * colours, colours);
        // Alpha varies from pixel to pixel, so any use of it would change some colour and with it
        // the file.
        p[colours] = static_cast<std::uint8_t>(x * 12 + y);
      }
    }
    // The two files must be the same byte for byte.
    EXPECT_EQ(encode(translucent), encode(opaque));
  }

  DecodedImage red = make_image(1, 1, SampleLayout::Rgba8);
  // Fully transparent red: blended over black or white it would lose its red, while dropping alpha
  // keeps it red.
  const std::uint8_t pixel[] = {255, 0, 0, 0};
  std::memcpy(red.samples.data(), pixel, 4);
  const auto decoded = decode(encode(red));
  ASSERT_TRUE(decoded);
  // Three components: alpha does not reach the file.
  ASSERT_EQ(decoded->components, 3u);
  EXPECT_GE(decoded->samples[0], 250);
  EXPECT_LE(decoded->samples[1], 5);
  EXPECT_LE(decoded->samples[2], 5);
}

class FailingSink final : public ByteSink {
 public:
  // accept is the total number of bytes the sink takes over all writes.
  explicit FailingSink(std::size_t accept) : accept_(accept) {}
  bool write(const void*, std::size_t size) override {
    ++writes_;
    // A write that does not fit fails whole and leaves the budget untouched; every call, failing
    // or not, is counted in writes_.
    if (size > accept_) return false;
    accept_ -= size;
    return true;
  }
  int writes() const { return writes_; }

 private:
  std::size_t accept_;
  int writes_ = 0;
};

TEST(JpegWriter, AFailingSinkFailsTheWrite) {
  const DecodedImage small = photo_like(16, 16, SampleLayout::Rgb8);
  // With a budget of 0 the first write fails.
  FailingSink at_once(0);
  EXPECT_FALSE(encode_jpeg(small, at_once));

  // A picture of several buffers' worth: the first flush succeeds, a later
  // one fails, and encoding stops soon after.
  const DecodedImage large = photo_like(1024, 1024, SampleLayout::Rgb8);
  FailingSink later(20000);
  EXPECT_FALSE(encode_jpeg(large, later));
  // After the first failed write the writer must stop: at most three write calls in all.
  EXPECT_LE(later.writes(), 3);
}

// The writer is deterministic (quality is always 75), so its bytes for
// fixed pictures are pinned, as libjpeg-turbo pins its encoder's: a change of
// shape anywhere in the writer must leave them as they are. The digests were
// taken from the writer as it stood when they were added, whose files
// libjpeg decodes without a warning close to the picture (checked here
// again). Nothing of a library is in these bytes: the transform, the
// quantisation and the Huffman coding are all the writer's own.
TEST(JpegWriter, OutputForFixedPicturesIsPinned) {
  struct Case {
    SampleLayout layout;
    std::uint32_t width, height;
    std::size_t file_size;
    const char* file_digest;
  };
  const Case cases[] = {
      {SampleLayout::Grey8, 61, 37, 1556, "6f5e38f5dc412efd"},
      {SampleLayout::GreyAlpha8, 61, 37, 1551, "0d111ae5b509f474"},
      {SampleLayout::Rgb8, 61, 37, 3021, "f9e1d770aceb0e06"},
      {SampleLayout::Rgba8, 61, 37, 3023, "bfbe0ec55659f858"},
      {SampleLayout::Rgb8, 203, 117, 23845, "f33ac6b6a7be87e2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(c.layout) << " " << c.width << "x" << c.height);
    const DecodedImage picture = testing::pinned_picture(c.width, c.height, c.layout);
    const auto file = encode(picture);
    const auto decoded = decode(file);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->warned);
    ASSERT_EQ(decoded->width, c.width);
    ASSERT_EQ(decoded->height, c.height);
    EXPECT_GT(psnr(picture, *decoded), 20.0);
    // The size is checked apart from the digest, so a change shows how much the file grew or
    // shrank.
    EXPECT_EQ(file.size(), c.file_size);
    EXPECT_EQ(testing::digest_of(file), c.file_digest);
  }
}

}  // namespace
}  // namespace glimbra::imaging
