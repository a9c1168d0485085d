#include "imaging/decoders.hpp"

namespace glimbra::imaging {

// Not decoded yet: such files fail as an undecodable file does.
DecodeResult decode_tiff(BufferedReader&, MemoryBudget&) { return std::nullopt; }

}  // namespace glimbra::imaging
