/*
 * Checks that to_rgba8 turns a one-pixel picture of each layout into Rgba8, with grey copied into
 * all three colours and a missing alpha set to 255. Each case carries its input, its expected four
 * bytes and a label that names the values tried.
 */
#include "imaging/image.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "support/decoding.hpp"
#include "support/fixtures.hpp"

namespace glimbra::imaging {
namespace {

using testing::Bytes;
using testing::make_image;
using testing::samples_of;

TEST(ToRgba8, ConvertsEveryLayout) {
  struct Case {
    const char* why;
    DecodedImage image;
    Bytes rgba;
  };
  const float nan = std::nanf("");
  // The 16-bit expectations agree with rounding v × 255 / 65535: 128 → 0.498 → 0, 129 → 0.502 → 1,
  // 32767 → 127.498 → 127. Floats are scaled by 255 and clamped, NaN giving 0: 0.5 → 127.5 → 128,
  // 0.25 → 63.75 → 64, 2.0 and 1.7 → 255, −0.2 → 0.
  Case cases[] = {
      {"grey", make_image(1, 1, SampleLayout::Grey8, Bytes{9}), {9, 9, 9, 255}},
      {"grey alpha", make_image(1, 1, SampleLayout::GreyAlpha8, Bytes{9, 3}), {9, 9, 9, 3}},
      {"rgb", make_image(1, 1, SampleLayout::Rgb8, Bytes{1, 2, 3}), {1, 2, 3, 255}},
      {"16-bit: 0, 65535, 128, 129", make_image(1, 1, SampleLayout::Rgba16, std::vector<std::uint16_t>{0, 65535, 128, 129}),
       {0, 255, 0, 1}},
      {"16-bit grey 32767", make_image(1, 1, SampleLayout::Grey16, std::vector<std::uint16_t>{32767}), {127, 127, 127, 255}},
      {"float: 0.5, 2.0, -0.2", make_image(1, 1, SampleLayout::RgbF32, std::vector<float>{0.5f, 2.0f, -0.2f}),
       {128, 255, 0, 255}},
      {"float: 1.7, NaN, 0.25, 1", make_image(1, 1, SampleLayout::RgbaF32, std::vector<float>{1.7f, nan, 0.25f, 1.0f}),
       {255, 0, 64, 255}},
  };
  for (auto& c : cases) {
    const auto rgba = to_rgba8(c.image);
    ASSERT_TRUE(rgba) << c.why;
    EXPECT_EQ(rgba->layout, SampleLayout::Rgba8);
    EXPECT_EQ(samples_of<std::uint8_t>(*rgba), c.rgba) << c.why;
  }
}

}  // namespace
}  // namespace glimbra::imaging
