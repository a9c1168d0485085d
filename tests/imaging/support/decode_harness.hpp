// Helpers for decoder tests: decode a file or bytes, read samples back, and
// run a decode in a child process whose address space is too small for any
// large buffer, to show that a header alone never makes a decoder allocate.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "imaging/decoders.hpp"
#include "support/temp_dir.hpp"

namespace glimbra::testing {

using Decoder = imaging::DecodeResult (*)(imaging::BufferedReader&, imaging::MemoryBudget&);

inline imaging::DecodeResult decode_path(const std::string& path, Decoder decoder,
                                         std::uint64_t budget_bytes = imaging::kDecodeBudgetBytes) {
  auto reader = imaging::BufferedReader::open(path);
  if (!reader) return std::nullopt;
  imaging::MemoryBudget budget(budget_bytes);
  return decoder(*reader, budget);
}

inline imaging::DecodeResult decode_bytes(const std::vector<std::uint8_t>& bytes, Decoder decoder,
                                          std::uint64_t budget_bytes = imaging::kDecodeBudgetBytes) {
  TempDir dir;
  write_file(dir.file("input"), bytes);
  return decode_path(dir.file("input"), decoder, budget_bytes);
}

inline std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The samples of an 8- or 16-bit picture as numbers, in buffer order.
inline std::vector<unsigned> samples_of(const imaging::DecodedImage& image) {
  std::vector<unsigned> out;
  const std::size_t size = image.samples.size() / imaging::bytes_per_sample(image.layout);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(imaging::bytes_per_sample(image.layout) == 1 ? image.samples.as<std::uint8_t>()[i]
                                                               : image.samples.as<std::uint16_t>()[i]);
  }
  return out;
}

enum class LimitedDecode {
  Refused,           // failed without asking for a large buffer, pixel data unread
  Decoded,           // unexpectedly succeeded
  AllocationFailed,  // some allocation did not fit the address-space limit
  ReadTooFar,        // failed, but only after reading past `header_bytes`
  Crashed,
};

// Decodes `path` in a child whose address space may grow by only 64 MiB. A
// failed operator new ends the child at once, so a large allocation shows
// even when the decoder would have turned it into a refusal.
inline LimitedDecode decode_with_small_address_space(const std::string& path, Decoder decoder,
                                                     std::uint64_t header_bytes) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    std::uint64_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const std::uint64_t limit = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + (64u << 20);
    const rlimit bound{limit, limit};
    if (::setrlimit(RLIMIT_AS, &bound) != 0) ::_exit(10);
    std::set_new_handler([] { ::_exit(2); });
    auto reader = imaging::BufferedReader::open(path);
    if (!reader) ::_exit(11);
    imaging::MemoryBudget budget;
    const bool decoded = decoder(*reader, budget).has_value();
    if (decoded) ::_exit(1);
    ::_exit(reader->position() > header_bytes ? 3 : 0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return LimitedDecode::Crashed;
  switch (WEXITSTATUS(status)) {
    case 0: return LimitedDecode::Refused;
    case 1: return LimitedDecode::Decoded;
    case 2: return LimitedDecode::AllocationFailed;
    case 3: return LimitedDecode::ReadTooFar;
    default: return LimitedDecode::Crashed;
  }
}

inline LimitedDecode decode_bytes_with_small_address_space(const std::vector<std::uint8_t>& bytes, Decoder decoder,
                                                           std::uint64_t header_bytes) {
  TempDir dir;
  write_file(dir.file("input"), bytes);
  return decode_with_small_address_space(dir.file("input"), decoder, header_bytes);
}

}  // namespace glimbra::testing
