// libFuzzer entry for one hand-written decoder, chosen at compile time by
// GLIMBRA_FUZZ_DECODER (for example decode_tga). The input goes through a
// memory-backed file so that the decoder reads it through BufferedReader
// exactly as it reads a real file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "imaging/decoders.hpp"

#ifndef GLIMBRA_FUZZ_DECODER
#error "GLIMBRA_FUZZ_DECODER names the decoder to fuzz"
#endif

namespace {

// A smaller budget than the real one: a few bytes of RLE may legitimately
// declare a picture of the full 512 MiB, and filling such pictures would
// slow the search down without reaching new code; the budget itself is
// the same code at any limit.
constexpr std::uint64_t kFuzzBudgetBytes = 8u << 20;

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, data, size);
    if (wrote <= 0) return false;
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace glimbra::imaging;
  const int fd = ::memfd_create("glimbra-fuzz", MFD_CLOEXEC);
  if (fd < 0) __builtin_trap();
  if (!write_all(fd, data, size)) __builtin_trap();
  {
    auto reader = BufferedReader::open("/proc/self/fd/" + std::to_string(fd));
    if (!reader) __builtin_trap();
    MemoryBudget budget(kFuzzBudgetBytes);
    const DecodeResult image = GLIMBRA_FUZZ_DECODER(*reader, budget);
    if (image) {
      // What every caller relies on: a picture whose buffer holds exactly
      // its samples, charged to the budget.
      const auto bytes = sample_bytes(image->width, image->height, image->layout);
      if (image->width == 0 || image->height == 0 || !bytes || *bytes != image->samples.size() ||
          *bytes > kFuzzBudgetBytes) {
        __builtin_trap();
      }
      volatile std::uint8_t sink = 0;
      const auto* p = image->samples.as<std::uint8_t>();
      for (std::size_t i = 0; i < image->samples.size(); i += 4096) sink = sink ^ p[i];
      if (image->samples.size() > 0) sink = sink ^ p[image->samples.size() - 1];
    }
  }
  ::close(fd);
  return 0;
}
