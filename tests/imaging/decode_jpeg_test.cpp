// JPEG decoding against what a hostile file or a large picture asks of it:
// the scans it may hold, and the library's own memory charged to the budget.
// The JPEG tests against the library's own samples are with the other
// library formats.
#include <gtest/gtest.h>

#include "imaging/decoders.hpp"
#include "support/decoding.hpp"
#include "support/fixtures.hpp"

namespace glimbra::imaging {
namespace {

using testing::ByteBuilder;
using testing::Bytes;

// Keeps one row, so that pictures larger than a test should hold decode
// all the same; it counts the rows handed over.
class OneRow final : public PictureSink {
 public:
  bool start(std::uint32_t width, std::uint32_t, SampleLayout layout) noexcept override {
    row_ = SampleBuffer::allocate(std::size_t{width} * bytes_per_pixel(layout));
    return row_.has_value();
  }
  std::byte* row(std::uint32_t) noexcept override { return row_->data(); }
  void row_written(std::uint32_t) noexcept override { ++rows_; }
  void picture(DecodedImage) noexcept override {}

  std::uint32_t rows() const { return rows_; }

 private:
  std::optional<SampleBuffer> row_;
  std::uint32_t rows_ = 0;
};

bool decode_into(const Bytes& file, MemoryBudget& budget, PictureSink& sink) {
  testing::TempDir dir;
  testing::write_file(dir.file("input.jpg"), file);
  auto reader = BufferedReader::open(dir.file("input.jpg"));
  return reader && decode_jpeg(*reader, budget, sink);
}

// A progressive grey JPEG of `scans` AC scans whose data is missing, each
// its 10-byte header alone; the library still makes each one a pass over
// every block of the frame.
Bytes progressive_grey_of_empty_scans(std::uint16_t width, std::uint16_t height, int scans) {
  ByteBuilder b;
  const auto segment = [&](unsigned marker, const Bytes& body) {
    const auto length = static_cast<unsigned>(body.size() + 2);
    b.u8(0xFF).u8(marker).u8(length >> 8).u8(length & 0xFF).append(body);
  };
  b.u8(0xFF).u8(0xD8);
  Bytes quantization{0};
  quantization.resize(65, 1);
  segment(0xDB, quantization);
  segment(0xC2, {8, static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height & 0xFF),
                 static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width & 0xFF), 1, 1, 0x11, 0});
  // AC table 0: one code, the end of band.
  Bytes huffman{0x10, 1};
  huffman.resize(17, 0);
  huffman.push_back(0x00);
  segment(0xC4, huffman);
  for (int i = 0; i < scans; ++i) segment(0xDA, {1, 1, 0x00, 1, 63, 0x00});
  b.u8(0xFF).u8(0xD9);
  return b.data;
}

// Each scan costs a pass over the frame's blocks whatever it holds, so past
// what an encoder writes a file is refused as its next scan starts. The
// frame is as large as the budget lets a grey progressive picture be, where
// 1,000 scans of 10 bytes took 14 seconds.
TEST(DecodeJpeg, AFileOfMoreScansThanAnEncoderWritesIsRefused) {
  struct Case {
    int scans;
    bool decodes;
  };
  for (const Case c : {Case{32, true}, Case{33, false}, Case{1000, false}}) {
    MemoryBudget budget;
    OneRow sink;
    EXPECT_EQ(decode_into(progressive_grey_of_empty_scans(16000, 11000, c.scans), budget, sink), c.decodes)
        << c.scans << " scans";
  }
}

// libjpeg's working memory is charged as the library allocates it, and goes
// back to the budget when the picture is done: what is left afterwards is
// the budget less the samples. A picture whose samples fit the budget
// decodes when what libjpeg really needs fits beside them, whatever a
// reckoning from the header would have said.
TEST(DecodeJpeg, TheLibrarysMemoryIsChargedAsItIsAllocated) {
  Bytes wide_row(16384 * 3);
  for (std::size_t i = 0; i < wide_row.size(); ++i) wide_row[i] = static_cast<std::uint8_t>(i * 7 + i / 300);
  Bytes grey(1024 * 512);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(i * 13 + i / 97);
  struct Case {
    const char* why;
    Bytes file;
    std::uint64_t samples;
    std::uint64_t beside;  // budget beyond the samples
    bool decodes;
  };
  const Case cases[] = {
      // libjpeg's line buffers for it take 572 kB; they were reckoned at 8.9 MB.
      {"16384 x 16 baseline, room for its line buffers", testing::jpeg_of_one_row_by_libjpeg(16384, 16, 3, wide_row),
       16384 * 16 * 3, 2 << 20, true},
      {"16384 x 16 baseline, room for less", testing::jpeg_of_one_row_by_libjpeg(16384, 16, 3, wide_row),
       16384 * 16 * 3, 256 << 10, false},
      // Its coefficient arrays take 1 MiB.
      {"1024 x 512 progressive, room for its blocks", testing::jpeg_by_libjpeg(1024, 512, 1, grey, 90, true),
       1024 * 512, 2 << 20, true},
      {"1024 x 512 progressive, room for less", testing::jpeg_by_libjpeg(1024, 512, 1, grey, 90, true), 1024 * 512,
       768 << 10, false},
  };
  for (const auto& c : cases) {
    const std::uint64_t limit = c.samples + c.beside;
    MemoryBudget budget(limit);
    OneRow sink;
    ASSERT_EQ(decode_into(c.file, budget, sink), c.decodes) << c.why;
    if (c.decodes) {
      EXPECT_EQ(budget.remaining(), limit - c.samples) << c.why;
    }
  }
}

// 16384 × 10800 RGB is 530.8 MB of samples, 6 MB under the budget; libjpeg
// needs 572 kB beside them.
TEST(DecodeJpeg, ABaselinePictureJustUnderTheBudgetDecodes) {
  Bytes row(16384 * 3);
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(i / 192 + i % 3 * 40);
  MemoryBudget budget;
  OneRow sink;
  ASSERT_TRUE(decode_into(testing::jpeg_of_one_row_by_libjpeg(16384, 10800, 3, row), budget, sink));
  EXPECT_EQ(sink.rows(), 10800u);
  EXPECT_EQ(budget.remaining(), kDecodeBudgetBytes - std::uint64_t{16384} * 10800 * 3);
}

}  // namespace
}  // namespace glimbra::imaging
