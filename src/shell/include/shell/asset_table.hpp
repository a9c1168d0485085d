// The embedded interface files: one brotli stream per file, in a constant
// table sorted by key that the build-time packer (tools/) generates.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace glimbra::shell {

struct AssetEntry {
  std::string_view key;  // "/" + path inside the front-end build, "/" separated
  const unsigned char* data;
  std::size_t size;
};

class AssetTable {
 public:
  // `entries` must be sorted by key (byte order) and outlive the table.
  constexpr explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

  std::span<const AssetEntry> entries() const { return entries_; }

  // The decompressed bytes of `key`; nothing when the key is missing or its
  // stream does not decompress.
  std::optional<std::string> get(std::string_view key) const;

 private:
  std::span<const AssetEntry> entries_;
};

// Decompresses one whole brotli stream; nothing on a damaged or truncated one.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream);

// The table the packer generated for this executable.
const AssetTable& embedded_assets();

}  // namespace glimbra::shell
