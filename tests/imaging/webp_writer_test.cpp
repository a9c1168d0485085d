/*
 * Checks the WebP writer by reading its output back with libwebp's own feature reader: a lossy
 * encode keeps the alpha channel, and the writer refuses the qualities and shapes that libwebp
 * refuses while accepting the values just inside them.
 */
#include "imaging/webp_writer.hpp"

#include <webp/decode.h>

#include <gtest/gtest.h>

#include "support/decoding.hpp"
#include "support/fixtures.hpp"

namespace glimbra::imaging {
namespace {

using testing::Bytes;
using testing::make_image;

TEST(WebPWriter, EncodesLossyWithAlphaKept) {
  Bytes rgba;
  // Every other pixel is fully transparent, so the encoder has real alpha to keep and cannot treat
  // the picture as opaque.
  for (int i = 0; i < 32 * 32; ++i) rgba.insert(rgba.end(), {200, 30, 60, static_cast<std::uint8_t>(i % 2 ? 0 : 255)});
  const auto encoded = encode_webp(make_image(32, 32, SampleLayout::Rgba8, rgba), 90);
  ASSERT_TRUE(encoded);
  WebPBitstreamFeatures features;
  ASSERT_EQ(WebPGetFeatures(encoded->data(), encoded->size(), &features), VP8_STATUS_OK);
  EXPECT_EQ(features.width, 32);
  EXPECT_EQ(features.height, 32);
  EXPECT_TRUE(features.has_alpha);
  EXPECT_EQ(features.format, 1);  // lossy
}

TEST(WebPWriter, RefusesWhatLibwebpRefuses) {
  const auto pixel = make_image(4, 4, SampleLayout::Rgb8);
  EXPECT_FALSE(encode_webp(pixel, 150));
  EXPECT_FALSE(encode_webp(pixel, -1));
  EXPECT_TRUE(encode_webp(pixel, 0));
  EXPECT_TRUE(encode_webp(pixel, 100));
  // A width of 16384 is refused and 16383 accepted, so the width limit is checked at its exact
  // edge.
  EXPECT_FALSE(encode_webp(make_image(16384, 1, SampleLayout::Rgb8), 75));
  EXPECT_TRUE(encode_webp(make_image(16383, 1, SampleLayout::Rgb8), 75));
  EXPECT_FALSE(encode_webp(make_image(0, 5, SampleLayout::Rgb8), 75));
}

}  // namespace
}  // namespace glimbra::imaging
