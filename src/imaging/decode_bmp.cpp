// Windows BMP: a 14-byte file header whose pixel offset locates the pixels,
// then the device-independent bitmap; dib.cpp says what of it is read and
// what is refused.
#include <cstdint>

#include "imaging/byte_order.hpp"
#include "imaging/decoders.hpp"
#include "imaging/dib.hpp"

namespace glimbra::imaging {

DecodeResult decode_bmp(BufferedReader& reader, MemoryBudget& budget) {
  std::uint8_t h[14];
  if (!reader.read_exact(h, sizeof h) || h[0] != 'B' || h[1] != 'M') return std::nullopt;
  return decode_dib(reader, budget, DibSource{load_le32(h + 10), reader.file_size(), false});
}

}  // namespace glimbra::imaging
