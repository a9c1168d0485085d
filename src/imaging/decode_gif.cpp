#include "imaging/decoders.hpp"

namespace glimbra::imaging {

DecodeResult decode_gif(BufferedReader&, MemoryBudget&) { return std::nullopt; }

}  // namespace glimbra::imaging
