/*
 * Checks and repairs UTF-8. utf8_sequence measures one sequence against the well-formed byte
 * ranges. is_valid_utf8 stops at the first bad sequence, and to_valid_utf8 copies good ones and
 * writes one U+FFFD per maximal invalid subpart.
 */
#include "text/utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace glimbra::text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at `at`, or 0 when it is invalid; on
// failure `invalid_length` is the length of the maximal invalid subpart.
std::size_t utf8_sequence(std::string_view text, std::size_t at, std::size_t& invalid_length) {
  // Bytes are compared as unsigned so the ranges hold whether char is signed or not.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  invalid_length = 1;
  if (lead < 0x80) return 1;
  std::size_t length;
  std::uint8_t low = 0x80, high = 0xBF;
  // C0 and C1 are excluded because they could only begin overlong two-byte forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;  // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    // A sequence cut off by the end is invalid; E2 82 at the end gives invalid_length 2, so one
    // replacement covers both bytes.
    if (at + i >= text.size()) return 0;
    const std::uint8_t next = byte(at + i);
    const std::uint8_t lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    if (next < lo || next > hi) return 0;
    // The invalid subpart grows only past accepted bytes. For F0 90 80 41 the fourth byte fails
    // with invalid_length 3, so 41 is read again as its own character.
    invalid_length = i + 1;
  }
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0, invalid = 0; at < bytes.size();) {
    const std::size_t length = utf8_sequence(bytes, at, invalid);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0, invalid = 0; at < bytes.size();) {
    const std::size_t length = utf8_sequence(bytes, at, invalid);
    if (length == 0) {
      out += kReplacement;
      at += invalid;
    } else {
      out.append(bytes.substr(at, length));
      at += length;
    }
  }
  return out;
}

}  // namespace glimbra::text
