#include "imaging/decoders.hpp"

namespace glimbra::imaging {

DecodeResult decode_jpeg(BufferedReader&, MemoryBudget&) { return std::nullopt; }

}  // namespace glimbra::imaging
