#include "imaging/png_writer.hpp"

#include <libdeflate.h>
#include <png.h>

#include <gtest/gtest.h>

#include "imaging/byte_order.hpp"
#include "imaging/output_file.hpp"
#include "support/address_space.hpp"
#include "support/fixtures.hpp"
#include "support/pinning.hpp"
#include "support/temp_dir.hpp"

namespace glimbra::imaging {
namespace {

using testing::Bytes;
using testing::make_image;

struct RawPng {
  std::uint32_t width = 0, height = 0;
  int colour_type = -1, bit_depth = 0;
  Bytes rows;  // as stored, 16-bit big-endian
};

void read_from(png_structp png, png_bytep out, png_size_t length) {
  auto* cursor = static_cast<std::pair<const Bytes*, std::size_t>*>(png_get_io_ptr(png));
  if (cursor->second + length > cursor->first->size()) png_error(png, "short");
  std::memcpy(out, cursor->first->data() + cursor->second, length);
  cursor->second += length;
}

// libpng reads our file back with no transformation at all.
std::optional<RawPng> read_raw(const Bytes& file) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::pair<const Bytes*, std::size_t> cursor{&file, 0};
  RawPng raw;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  png_set_read_fn(png, &cursor, read_from);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  raw.width = png_get_image_width(png, info);
  raw.height = png_get_image_height(png, info);
  raw.colour_type = png_get_color_type(png, info);
  raw.bit_depth = png_get_bit_depth(png, info);
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  raw.rows.resize(row_bytes * raw.height);
  for (std::uint32_t y = 0; y < raw.height; ++y) rows.push_back(raw.rows.data() + y * row_bytes);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return raw;
}

std::vector<std::string> chunk_types(const Bytes& file) {
  std::vector<std::string> types;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = load_be32(file.data() + at);
    types.emplace_back(reinterpret_cast<const char*>(file.data() + at + 4), 4);
    at += 12 + length;
  }
  return types;
}

Bytes encode(const DecodedImage& image) {
  VectorSink sink;
  EXPECT_TRUE(encode_png(image, sink));
  return sink.bytes();
}

TEST(PngWriter, OneRgbPixelHasExactlyTheThreeChunks) {
  const Bytes file = encode(make_image(1, 1, SampleLayout::Rgb8, Bytes{1, 2, 3}));
  ASSERT_GE(file.size(), 8u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
  EXPECT_EQ(chunk_types(file), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  const auto raw = read_raw(file);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->rows, (Bytes{1, 2, 3}));
}

TEST(PngWriter, EveryIntegerLayoutRoundTripsThroughLibpng) {
  struct Case {
    SampleLayout layout;
    int colour_type, bit_depth;
  };
  const Case cases[] = {
      {SampleLayout::Grey8, 0, 8},   {SampleLayout::GreyAlpha8, 4, 8},   {SampleLayout::Rgb8, 2, 8},
      {SampleLayout::Rgba8, 6, 8},   {SampleLayout::Grey16, 0, 16},      {SampleLayout::GreyAlpha16, 4, 16},
      {SampleLayout::Rgb16, 2, 16},  {SampleLayout::Rgba16, 6, 16},
  };
  for (const auto& c : cases) {
    const std::uint32_t width = 7, height = 5;
    auto image = make_image(width, height, c.layout);
    auto* bytes = image.samples.as<std::uint8_t>();
    for (std::size_t i = 0; i < image.samples.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + (i >> 3));
    const auto raw = read_raw(encode(image));
    ASSERT_TRUE(raw) << static_cast<int>(c.layout);
    EXPECT_EQ(raw->width, width);
    EXPECT_EQ(raw->height, height);
    EXPECT_EQ(raw->colour_type, c.colour_type);
    EXPECT_EQ(raw->bit_depth, c.bit_depth);
    Bytes expected(bytes, bytes + image.samples.size());
    if (c.bit_depth == 16) {
      for (std::size_t i = 0; i < expected.size(); i += 2) std::swap(expected[i], expected[i + 1]);
    }
    EXPECT_EQ(raw->rows, expected) << static_cast<int>(c.layout);
  }
}

TEST(PngWriter, SixteenBitSamplesAreStoredBigEndian) {
  const auto raw = read_raw(encode(make_image(1, 1, SampleLayout::Grey16, std::vector<std::uint16_t>{0x1234})));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->rows, (Bytes{0x12, 0x34}));
}

TEST(PngWriter, RefusesFloatLayoutsAndEmptySides) {
  VectorSink sink;
  EXPECT_FALSE(encode_png(make_image(2, 2, SampleLayout::RgbF32), sink));
  EXPECT_FALSE(encode_png(make_image(2, 2, SampleLayout::RgbaF32), sink));
  EXPECT_FALSE(encode_png(make_image(0, 3, SampleLayout::Rgb8), sink));
  EXPECT_FALSE(encode_png(make_image(3, 0, SampleLayout::Rgb8), sink));
  EXPECT_TRUE(sink.bytes().empty());
}

TEST(PngWriter, ChoosesTheLowestScoringFilterAndTheLaterOneOnATie) {
  // Grey8 rows of 4 pixels. Sub = 1, Up = 2, Average = 3, Paeth = 4.
  struct Case {
    const char* why;
    Bytes rows;  // 4 bytes per row
    Bytes choices;
  };
  const Case cases[] = {
      // On the first row the row above is zeros, so Paeth predicts from the
      // left exactly as Sub does, and the tie goes to Paeth.
      {"ramp on the first row: Paeth ties Sub", {10, 20, 30, 40}, {4}},
      {"zeros: every filter ties, Paeth wins", {0, 0, 0, 0}, {4}},
      // Up scores 166 against Sub/Paeth 309 and Average 272.
      {"first row: Up", {90, 3, 200, 17}, {2}},
      // A repeated row: Up and Paeth both score 0; the later one wins.
      {"repeat: Paeth over Up", {90, 3, 200, 17, 90, 3, 200, 17}, {2, 4}},
      // Scores 40, 180, 90, 180 on the second row.
      {"second row: Sub alone", {0, 100, 0, 100, 10, 20, 30, 40}, {2, 1}},
      // Sub and Average both score 45: Average, the later one.
      {"second row: Average over Sub", {0, 50, 0, 50, 10, 20, 30, 45}, {2, 3}},
      // 0x80 counts 128: Sub/Paeth 128, Average 320, Up 512.
      {"signed magnitude", {128, 128, 128, 128}, {4}},
  };
  for (const auto& c : cases) {
    const auto height = static_cast<std::uint32_t>(c.rows.size() / 4);
    const auto choices = png_filter_choices(make_image(4, height, SampleLayout::Grey8, c.rows));
    ASSERT_TRUE(choices) << c.why;
    EXPECT_EQ(*choices, c.choices) << c.why;
  }
}

TEST(PngWriter, FailingSinkFails) {
  class Refusing final : public ByteSink {
   public:
    bool write(const void*, std::size_t) override { return false; }
  } refusing;
  EXPECT_FALSE(encode_png(make_image(3, 3, SampleLayout::Rgb8), refusing));
}

// One row of noise, 48 MiB of samples, far wider than any cache: the writer
// holds the filtered bytes and the file's buffer and nothing of a row's size
// beside them, so it encodes within what png_working_bytes plans for the
// shape (a picture-sized buffer more would not fit), and the file reads back
// sample for sample. Noise makes the file as large as its rows, the most the
// sink's copy can hold.
TEST(PngWriter, AWideRowIsEncodedWithinTheWorkingBytesPlannedForIt) {
  for (const auto layout : {SampleLayout::Rgb8, SampleLayout::Rgba16}) {
    SCOPED_TRACE(::testing::PrintToString(layout));
    const std::uint32_t width = (std::uint32_t{48} << 20) / bytes_per_pixel(layout);
    auto image = make_image(width, 1, layout);
    auto* samples = image.samples.as<std::uint8_t>();
    std::uint32_t noise = 0x9E3779B9u;
    for (std::size_t i = 0; i < image.samples.size(); ++i) {
      noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
      samples[i] = static_cast<std::uint8_t>(noise >> 24);
    }
    const auto working = png_working_bytes(layout, width, 1);
    ASSERT_TRUE(working);
    EXPECT_LT(*working, image.samples.size() * 9 / 4);

    testing::TempDir dir;
    const std::string path = dir.file("row.png");
    const int code = testing::run_with_small_address_space(
        [&] {
          EncodedBytes file;
          if (!encode_png(image, file)) return 1;
          testing::write_file(path, Bytes(file.data(), file.data() + file.size()));
          return 0;
        },
        *working);
    ASSERT_EQ(code, 0) << (code == testing::kAllocationFailed ? "asked for more than planned" : "failed");

    const auto raw = read_raw(testing::read_file(path));
    ASSERT_TRUE(raw);
    Bytes stored(samples, samples + image.samples.size());
    if (bytes_per_sample(layout) == 2) {
      for (std::size_t i = 0; i < stored.size(); i += 2) std::swap(stored[i], stored[i + 1]);
    }
    EXPECT_TRUE(raw->rows == stored);
  }
}

// A plan is made before anything is allocated, for any shape a request can
// give: a refused shape has none, and a count past 64 bits is no plan rather
// than a small number.
TEST(PngWriter, WorkingBytesAreNothingForARefusedShapeAndNeverWrap) {
  EXPECT_FALSE(png_working_bytes(SampleLayout::RgbaF32, 10, 10));
  EXPECT_FALSE(png_working_bytes(SampleLayout::Rgb8, 0, 10));
  EXPECT_FALSE(png_working_bytes(SampleLayout::Rgb8, 2147483648u, 1));
  EXPECT_FALSE(png_working_bytes(SampleLayout::Rgba16, 2147483647u, 2147483647u));
  // 12 GiB of filtered rows, a stream of several chunks.
  const auto large = png_working_bytes(SampleLayout::Rgba16, 65536, 24576);
  ASSERT_TRUE(large);
  EXPECT_GT(*large, 2 * (std::uint64_t{65536} * 8 + 1) * 24576);
}

// The zlib stream of a file's IDAT chunks inflated: the filter bytes and
// filtered rows, which are this writer's own work; the deflate coding of
// them is libdeflate's.
Bytes filtered_rows(const Bytes& file, std::size_t size) {
  Bytes stream;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = load_be32(file.data() + at);
    if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0) {
      stream.insert(stream.end(), file.begin() + at + 8, file.begin() + at + 8 + length);
    }
    at += 12 + length;
  }
  Bytes rows(size);
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  const bool whole = libdeflate_zlib_decompress(inflater, stream.data(), stream.size(), rows.data(), rows.size(),
                                                nullptr) == LIBDEFLATE_SUCCESS;
  libdeflate_free_decompressor(inflater);
  return whole ? rows : Bytes{};
}

// The writer is deterministic, so its bytes for fixed pictures are pinned,
// as libjpeg-turbo pins its encoder's: a change of shape anywhere in the
// writer must leave them as they are. The digests were taken from the
// writer as it stood when they were added, whose files libpng reads back
// sample for sample (checked here again). The filtered rows are ours alone;
// the whole file also depends on libdeflate's level-1 coding, so should
// only the file digests change with a new libdeflate, the rows' digests
// tell that the writer did not.
TEST(PngWriter, OutputForFixedPicturesIsPinned) {
  struct Case {
    SampleLayout layout;
    const char* rows_digest;
    std::size_t file_size;
    const char* file_digest;
  };
  const Case cases[] = {
      {SampleLayout::Grey8, "ef13e08432b2f4e6", 1572, "1109febe3efe0116"},
      {SampleLayout::GreyAlpha8, "5ea1f8c80a1dcbc7", 3801, "4b6eea53832771a5"},
      {SampleLayout::Rgb8, "2320fde98f0b50f3", 4311, "a47cc5bb87d4292f"},
      {SampleLayout::Rgba8, "d88dec062aec4b9b", 7150, "af9159ad3e88abed"},
      {SampleLayout::Grey16, "72464691d35bd4da", 4213, "ac33b445b3bfaad2"},
      {SampleLayout::GreyAlpha16, "6089949747552d38", 8663, "4717b16fe0da0119"},
      {SampleLayout::Rgb16, "2cc4e559ff3f4812", 12519, "91b7c1717a7ec654"},
      {SampleLayout::Rgba16, "6c30808f1f466685", 17034, "d3c3ac62a25c897b"},
  };
  constexpr std::uint32_t kWidth = 61, kHeight = 37;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.layout));
    const DecodedImage picture = testing::pinned_picture(kWidth, kHeight, c.layout);
    const Bytes file = encode(picture);
    const auto raw = read_raw(file);
    ASSERT_TRUE(raw);
    Bytes stored(picture.samples.as<std::uint8_t>(), picture.samples.as<std::uint8_t>() + picture.samples.size());
    if (bytes_per_sample(c.layout) == 2) {
      for (std::size_t i = 0; i < stored.size(); i += 2) std::swap(stored[i], stored[i + 1]);
    }
    ASSERT_EQ(raw->rows, stored);
    const Bytes rows = filtered_rows(file, kHeight * (1 + picture.row_bytes()));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(testing::digest_of(rows), c.rows_digest);
    EXPECT_EQ(file.size(), c.file_size);
    EXPECT_EQ(testing::digest_of(file), c.file_digest);
  }
}

// The pinned pictures make the writer choose each of its four filters.
TEST(PngWriter, PinnedPicturesUseEveryFilter) {
  for (const auto layout : {SampleLayout::Grey8, SampleLayout::Rgba16}) {
    const auto choices = png_filter_choices(testing::pinned_picture(61, 37, layout));
    ASSERT_TRUE(choices);
    for (const std::uint8_t filter : {1, 2, 3, 4}) {
      EXPECT_NE(std::find(choices->begin(), choices->end(), filter), choices->end())
          << ::testing::PrintToString(layout) << " never uses filter " << int(filter);
    }
  }
}

}  // namespace
}  // namespace glimbra::imaging
