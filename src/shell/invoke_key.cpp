/*
 * Makes a random key for a run and compares keys. generate_invoke_key fills kInvokeKeyBytes bytes
 * from getrandom and turns them into printable text with z85_encode. constant_time_equal checks a
 * presented key against it without stopping at the first differing character.
 */
#include "shell/invoke_key.hpp"

#include <array>
#include <cerrno>

#include <sys/random.h>

namespace glimbra::shell {

namespace {
constexpr std::string_view kZ85Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::string z85_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Only whole groups of four bytes are read, each giving five characters, most significant digit
  // first. For example, the group 00 00 00 55 (value 85) becomes "00010".
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char group[5];
    for (int d = 4; d >= 0; --d) {
      group[d] = kZ85Alphabet[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

std::optional<std::string> generate_invoke_key() {
  std::array<std::uint8_t, kInvokeKeyBytes> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // A short read continues at the first unfilled byte, EINTR is retried, and any other failure
    // gives no key.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(got);
  }
  return z85_encode(bytes);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;  // the length of the run's key is public
  unsigned char diff = 0;
  // Every byte is visited whatever the contents, so the time depends only on the shared length.
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  volatile unsigned char result = diff;
  return result == 0;
}

}  // namespace glimbra::shell
