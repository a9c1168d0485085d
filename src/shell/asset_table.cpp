/*
 * Looks up packed assets by key and inflates their Brotli bytes. get binary-searches entries_,
 * which must be sorted by key in ascending order, and hands the matching entry's bytes to
 * brotli_decompress. Both return nullopt: get for an absent key, and brotli_decompress for a
 * stream that fails, stops short or has bytes left over.
 */
#include "shell/asset_table.hpp"

#include <algorithm>

#include <brotli/decode.h>

namespace glimbra::shell {

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return std::nullopt;
  return brotli_decompress({it->data, it->size});
}

std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  char buffer[16384];
  // Each pass fills at most the whole buffer and appends what was written. The loop ends on
  // success, on an error, or on a need for more input, which can only mean a truncated stream,
  // since all of the input was given at once.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = reinterpret_cast<std::uint8_t*>(buffer);
    std::size_t avail_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(buffer, sizeof buffer - avail_out);
  }
  // Bytes after the end of the stream mean the entry is not what was packed.
  const bool complete = result == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
  BrotliDecoderDestroyInstance(state);
  if (!complete) return std::nullopt;
  return out;
}

}  // namespace glimbra::shell
