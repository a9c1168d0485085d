#include "imaging/decoders.hpp"

namespace glimbra::imaging {

DecodeResult decode_png(BufferedReader&, MemoryBudget&) { return std::nullopt; }

}  // namespace glimbra::imaging

namespace glimbra::imaging {
DecodeResult decode_png_bytes(const std::uint8_t*, std::size_t, MemoryBudget&) { return std::nullopt; }
}  // namespace glimbra::imaging
