// The run's invoke key: 16 bytes of the system's random source, Z85-encoded.
// Only a document that runs the bridge script holds it, so it is what keeps
// frames and foreign documents from posting commands.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace glimbra::shell {

inline constexpr std::size_t kInvokeKeyBytes = 16;

// ZeroMQ's Z85 (RFC 32/Z85); the input length must be a multiple of 4.
std::string z85_encode(std::span<const std::uint8_t> bytes);

// Nothing when the random source fails.
std::optional<std::string> generate_invoke_key();

// Compares every byte whatever the first difference, so the time taken says
// nothing about how much of a guess was right.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace glimbra::shell
