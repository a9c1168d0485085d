/*
 * Checks the text helpers against fixed cases: UTF-8 validity and its repair by replacing invalid
 * bytes with U+FFFD (EF BF BD), lower-casing and prefix matching that touch only ASCII letters,
 * and placeholder filling that takes values literally and leaves unfilled or lone braces as
 * written.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/ascii.hpp"
#include "text/placeholders.hpp"
#include "text/utf8.hpp"

namespace glimbra::text {
namespace {

TEST(Utf8, ValidityFollowsTheStandardsTable) {
  EXPECT_TRUE(is_valid_utf8("ação.png"));
  EXPECT_TRUE(is_valid_utf8("\xF4\x8F\xBF\xBF"));   // U+10FFFF, the last code point
  EXPECT_FALSE(is_valid_utf8("a\xFF.png"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // a surrogate
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // beyond U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xC3"));              // cut short
}

// "\xE2\x82" is the valid start of a three-byte sequence, so it is one subpart and becomes a
// single U+FFFD; after ED a byte of A0 is already out of range, so each of the three surrogate
// bytes is its own subpart and is replaced on its own.
TEST(Utf8, RepairReplacesEachMaximalInvalidSubpartOnce) {
  struct Case {
    const char* name;
    std::string bytes, repaired;
  } cases[] = {
      {"stray byte", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"cut three-byte sequence", "\xE2\x82", "\xEF\xBF\xBD"},
      {"cut sequence then ASCII", "\xE2\x82" "a", "\xEF\xBF\xBD" "a"},
      {"two stray bytes", "\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate, byte by byte", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"valid four-byte sequence", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"empty", "", ""},
  };
  // Each repaired text is also run back through the validity check, the empty case included, so
  // repair and validation must agree on every case.
  for (const Case& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.bytes), c.repaired) << c.name;
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.bytes))) << c.name;
  }
}

TEST(Ascii, LowerCasesOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("WebP"), "webp");
  EXPECT_EQ(ascii_lower("JPEG-Ä"), "jpeg-Ä");  // no Unicode folding
  EXPECT_EQ(ascii_lower("@[`{"), "@[`{");     // the neighbours of the letter ranges stay
  EXPECT_EQ(ascii_lower("\xC9"), "\xC9");    // a Latin-1 byte, whatever the locale
}

TEST(Ascii, PrefixComparisonIgnoresOnlyAsciiCase) {
  EXPECT_TRUE(ascii_starts_with_ignoring_case("<!doctype html>", "<!DOCTYPE HTML"));
  EXPECT_TRUE(ascii_starts_with_ignoring_case("abc", ""));
  EXPECT_FALSE(ascii_starts_with_ignoring_case("<!DOC", "<!DOCTYPE"));  // shorter than the prefix
  // '[' is 0x5B, just past 'Z'; adding the case offset of 0x20 to it would give '{', so a check
  // that treats it as a letter would match here.
  EXPECT_FALSE(ascii_starts_with_ignoring_case("[", "{"));              // 0x5B is not 0x7B lower-cased
}

TEST(Placeholders, FillsInOrderAndTakesValuesLiterally) {
  EXPECT_EQ(fill_placeholders("invalid args `{}` for command `{}`: {}", {"width", "process_image", "x"}),
            "invalid args `width` for command `process_image`: x");
  // A value is not searched again for "{}", so a value holding "{}" stays as it is and does not
  // take the next value's place.
  EXPECT_EQ(fill_placeholders("command {} not found", {"{}"}), "command {} not found");
  EXPECT_EQ(fill_placeholders("{} and {}", {"one"}), "one and {}");  // a missing value leaves its place
  EXPECT_EQ(fill_placeholders("{", {"x"}), "{");
}

}  // namespace
}  // namespace glimbra::text
