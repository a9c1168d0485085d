// Where encoders put their bytes. encode_png and encode_jpeg stream into a
// sink as they encode; output_file.hpp (EncodedBytes) and tests supply sinks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace glimbra::imaging {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // False when the bytes could not be taken; the encoder then stops.
  [[nodiscard]] virtual bool write(const void* data, std::size_t size) = 0;
};

// Collects everything in memory.
class VectorSink final : public ByteSink {
 public:
  bool write(const void* data, std::size_t size) override {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), bytes, bytes + size);
    return true;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace glimbra::imaging
