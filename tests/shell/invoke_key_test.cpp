/*
 * Tests the shell's key helpers and origin check: z85_encode against fixed vectors,
 * generate_invoke_key for length, quote-free text and freshness, constant_time_equal on equal,
 * differing and differently sized texts, and is_app_origin over a table of URLs.
 */
#include "shell/invoke_key.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>

#include "shell/app_origin.hpp"

namespace glimbra::shell {
namespace {

// Every four input bytes become five characters, so eight bytes give ten characters and four bytes
// give five.
TEST(InvokeKey, Z85MatchesTheReferenceVector) {
  constexpr std::array<std::uint8_t, 8> kHello = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(kHello), "HelloWorld");
  constexpr std::array<std::uint8_t, 4> kZero = {0, 0, 0, 0};
  EXPECT_EQ(z85_encode(kZero), "00000");
  constexpr std::array<std::uint8_t, 4> kOnes = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(z85_encode(kOnes), "%nSc0");
}

TEST(InvokeKey, TwentyCharactersFreshEachTime) {
  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) {
    const auto key = generate_invoke_key();
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->size(), 20u);
    EXPECT_EQ(key->find_first_of("\"'\\"), std::string::npos);
    keys.insert(*key);
  }
  // A set drops duplicates, so a size of eight means every key made in the loop was distinct.
  EXPECT_EQ(keys.size(), 8u);
}

TEST(InvokeKey, ComparesWholeTexts) {
  EXPECT_TRUE(constant_time_equal("abcdefghij0123456789", "abcdefghij0123456789"));
  EXPECT_FALSE(constant_time_equal("abcdefghij0123456789", "abcdefghij012345678X"));
  EXPECT_FALSE(constant_time_equal("Xbcdefghij0123456789", "abcdefghij0123456789"));
  // A text that is a prefix of the other compares unequal, so length counts as well as the
  // characters.
  EXPECT_FALSE(constant_time_equal("abcdefghij0123456789", "abcdefghij012345678"));
  EXPECT_FALSE(constant_time_equal("", "a"));
  EXPECT_TRUE(constant_time_equal("", ""));
}

TEST(AppOrigin, SameSchemeHostAndPortOnly) {
  struct Case {
    const char* url;
    bool app;
  };
  const Case cases[] = {
      {"glimbra://app.localhost/", true},
      {"glimbra://app.localhost", true},
      {"GLIMBRA://App.Localhost/profile?x#y", true},
      {"glimbra://app.localhost:8080/", false},
      {"glimbra://other.localhost/", false},
      {"glimbra://app.localhost.evil.example/", false},
      {"https://app.localhost/", false},
      {"glimbra://evil@app.localhost/", true},  // credentials are not part of the origin
      {"glimbra://app.localhost@evil.example/", false},
      {"about:blank", false},
      {"", false},
  };
  // Each URL is streamed into the failure message, so a failing row names itself.
  for (const Case& c : cases) EXPECT_EQ(is_app_origin(c.url), c.app) << c.url;
}

}  // namespace
}  // namespace glimbra::shell
