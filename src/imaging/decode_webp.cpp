#include "imaging/decoders.hpp"

namespace glimbra::imaging {

DecodeResult decode_webp(BufferedReader&, MemoryBudget&) { return std::nullopt; }

}  // namespace glimbra::imaging
