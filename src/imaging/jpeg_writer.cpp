#include "imaging/jpeg_writer.hpp"

namespace glimbra::imaging {

// Interim: no JPEG encoder yet.
bool jpeg_accepts(const DecodedImage&) { return false; }
bool write_jpeg(const DecodedImage&, ByteSink&) { return false; }

}  // namespace glimbra::imaging
