// The harness that the hostile-header tests rely on: it must tell a large
// allocation and a late refusal from a refusal made from the header.
#include <gtest/gtest.h>

#include "support/address_space.hpp"
#include "support/decoding.hpp"

namespace glimbra::imaging {
namespace {

TEST(SmallAddressSpace, ALargeAllocationEndsTheChildEvenWhenItWouldBeARefusal) {
  EXPECT_EQ(testing::run_with_small_address_space([] {
              const auto image = DecodedImage::allocate(16384, 16384, SampleLayout::Rgba8);
              return image ? 1 : 0;
            }),
            testing::kAllocationFailed);
  EXPECT_EQ(testing::run_with_small_address_space([] { return 7; }), 7);
}

TEST(SmallAddressSpace, ARefusalAfterReadingPixelDataIsNotARefusalFromTheHeader) {
  // An ASCII PGM one sample short: the decoder reads the samples that are
  // there before it can tell.
  const std::string header = "P2\n2 1\n255\n";
  EXPECT_EQ(testing::decode_with_small_address_space(testing::bytes_of(header + "7\n"), SourceFormat::Pnm,
                                                     header.size()),
            testing::LimitedDecode::ReadTooFar);
  EXPECT_EQ(testing::decode_with_small_address_space(testing::bytes_of(header + "7 9\n"), SourceFormat::Pnm,
                                                     header.size()),
            testing::LimitedDecode::Decoded);
}

}  // namespace
}  // namespace glimbra::imaging
