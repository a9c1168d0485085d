/*
 * Maps a format name to one of three encoders and drives it: write_output_image encodes the
 * picture and writes it, refusal_before_writing answers from layout, size and quality alone
 * whether the encoder would refuse, and encoding_bytes reports what the chosen encoder says it
 * needs. Every entry point goes through encoder_for first, so an unknown format gives the
 * unsupported-format text, or 0 bytes, before any encoder is asked. PNG and JPEG share
 * write_encoded, which checks acceptance and the destination before encoding, while WebP is
 * encoded by its own call and maps each write outcome separately.
 */
#include "commands/write_output_image.hpp"

#include "commands/messages.hpp"
#include "imaging/encoder_memory.hpp"
#include "imaging/jpeg_writer.hpp"
#include "imaging/output_file.hpp"
#include "imaging/png_writer.hpp"
#include "imaging/webp_writer.hpp"
#include "text/ascii.hpp"

namespace glimbra::commands {

namespace {

enum class Encoder { Png, Jpeg, WebP };

std::optional<Encoder> encoder_for(std::string_view format) {
  // Matching ignores ASCII case, so "PNG", "Jpeg" and "WEBP" all select an encoder, and "jpg" and
  // "jpeg" select the same one.
  const std::string lowered = text::ascii_lower(format);
  if (lowered == "png") return Encoder::Png;
  if (lowered == "jpg" || lowered == "jpeg") return Encoder::Jpeg;
  if (lowered == "webp") return Encoder::WebP;
  return std::nullopt;
}

// PNG and JPEG encode into memory; every refusal is decided before that, and
// the destination is only touched once the whole file is ready.
template <class Accepts, class Write>
std::optional<std::string_view> write_encoded(const imaging::DecodedImage& image, const std::string& path,
                                              Accepts accepts, Write write, std::string_view failure) {
  // Both checks come before encoding, so a picture the encoder refuses or a destination that fails
  // the check costs no encoding work and leaves the path untouched.
  if (!accepts(image) || !imaging::output_path_writable(path)) return failure;
  imaging::EncodedBytes encoded;
  if (!write(image, encoded)) return failure;
  // Any outcome other than Written, NotOpened included, gives the format's save text here, whereas
  // the WebP branch reports NotOpened with the create-failed text.
  if (imaging::write_output_file(path, encoded.data(), encoded.size()) != imaging::OutputWrite::Written) {
    return failure;
  }
  return std::nullopt;
}

std::string_view failure_text(Encoder encoder) {
  switch (encoder) {
    case Encoder::Png: return messages::kPngSaveFailed;
    case Encoder::Jpeg: return messages::kJpegSaveFailed;
    case Encoder::WebP: return messages::kWebPSaveFailed;
  }
  // Reached only for a value outside the three named cases, each of which returns from the switch.
  return messages::kUnsupportedFormat;
}

std::optional<std::string_view> write_with(Encoder encoder, const imaging::DecodedImage& image,
                                           const std::string& output_path, float quality) {
  switch (encoder) {
    case Encoder::Png:
      return write_encoded(image, output_path, imaging::png_accepts, imaging::encode_png, failure_text(encoder));
    case Encoder::Jpeg:
      return write_encoded(image, output_path, imaging::jpeg_accepts, imaging::encode_jpeg, failure_text(encoder));
    // WebP has no separate acceptance or path check here: a refusal shows only as an empty result
    // from encode_webp, and the quality is used by this encoder alone.
    case Encoder::WebP: {
      const auto encoded = imaging::encode_webp(image, quality);
      if (!encoded) return failure_text(encoder);
      switch (imaging::write_output_file(output_path, encoded->data(), encoded->size())) {
        case imaging::OutputWrite::Written: break;
        case imaging::OutputWrite::NotOpened: return messages::kOutputCreateFailed;
        case imaging::OutputWrite::WriteFailed: return failure_text(encoder);
      }
      return std::nullopt;
    }
  }
  return messages::kUnsupportedFormat;
}

}  // namespace

std::optional<std::string_view> write_output_image(const imaging::DecodedImage& image, std::string_view format,
                                                   const std::string& output_path, float quality) {
  const auto encoder = encoder_for(format);
  if (!encoder) return messages::kUnsupportedFormat;
  // Exceptions from encoding or writing, such as a failed allocation, end here as the save text of
  // the encoder already found, which keeps the header's promise that this never throws.
  try {
    return write_with(*encoder, image, output_path, quality);
  } catch (...) {
    return failure_text(*encoder);
  }
}

std::string_view write_failure_text(std::string_view format) {
  const auto encoder = encoder_for(format);
  return encoder ? failure_text(*encoder) : messages::kUnsupportedFormat;
}

std::optional<std::string_view> refusal_before_writing(std::string_view format, imaging::SampleLayout layout,
                                                       std::uint32_t width, std::uint32_t height, float quality) {
  const auto encoder = encoder_for(format);
  if (!encoder) return messages::kUnsupportedFormat;
  // Only the WebP check takes the quality; PNG and JPEG are judged by layout and size.
  bool accepted = false;
  switch (*encoder) {
    case Encoder::Png: accepted = imaging::png_accepts_shape(layout, width, height); break;
    case Encoder::Jpeg: accepted = imaging::jpeg_accepts_shape(layout, width, height); break;
    case Encoder::WebP: accepted = imaging::webp_accepts_shape(width, height, quality); break;
  }
  if (!accepted) return failure_text(*encoder);
  return std::nullopt;
}

std::uint64_t encoding_bytes(std::string_view format, imaging::SampleLayout layout, std::uint32_t width,
                             std::uint32_t height) {
  const auto encoder = encoder_for(format);
  // An unknown format needs no encoding memory, the same 0 the fall-through after the switch
  // gives.
  if (!encoder) return 0;
  switch (*encoder) {
    case Encoder::Png: return imaging::png_encoding_bytes(layout, width, height);
    case Encoder::Jpeg: return imaging::jpeg_encoding_bytes(layout, width, height);
    case Encoder::WebP: return imaging::webp_encoding_bytes(layout, width, height);
  }
  return 0;
}

}  // namespace glimbra::commands
