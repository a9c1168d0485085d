// Where a decoder puts the picture it reads.
//
// A decoder whose rows come out top to bottom, each one whole and once, hands
// them over as they come: start() once the header is read and the samples
// are charged to the budget, then for every row y in order it writes row(y)
// and calls row_written(y). So the picture need never be held whole when its
// next step can take it a row at a time. Any other decoder makes the whole
// picture first and hands it over with picture(). A decoder that fails part
// way simply stops; the sink's owner throws away what it got.
//
// A sink never throws: a decoder calls it between its library's calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "imaging/image.hpp"

namespace glimbra::imaging {

class PictureSink {
 public:
  virtual ~PictureSink() = default;

  // False when the rows have nowhere to go (memory is short): the decode
  // then fails as a decoder fails when its picture cannot be had.
  virtual bool start(std::uint32_t width, std::uint32_t height, SampleLayout layout) noexcept = 0;
  // width × bytes per pixel bytes for row y.
  virtual std::byte* row(std::uint32_t y) noexcept = 0;
  virtual void row_written(std::uint32_t y) noexcept = 0;

  virtual void picture(DecodedImage image) noexcept = 0;
};

// The sink that keeps the whole picture, however it arrives.
class WholePicture final : public PictureSink {
 public:
  bool start(std::uint32_t width, std::uint32_t height, SampleLayout layout) noexcept override {
    image_ = DecodedImage::allocate(width, height, layout);
    return image_.has_value();
  }
  std::byte* row(std::uint32_t y) noexcept override { return image_->row(y); }
  void row_written(std::uint32_t) noexcept override {}
  void picture(DecodedImage image) noexcept override { image_ = std::move(image); }

  std::optional<DecodedImage>& image() { return image_; }

 private:
  std::optional<DecodedImage> image_;
};

}  // namespace glimbra::imaging
