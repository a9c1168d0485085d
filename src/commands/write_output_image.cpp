#include "commands/write_output_image.hpp"

#include "commands/messages.hpp"
#include "imaging/jpeg_writer.hpp"
#include "imaging/output_file.hpp"
#include "imaging/png_writer.hpp"
#include "imaging/webp_writer.hpp"

namespace glimbra::commands {

namespace {

enum class Encoder { Png, Jpeg, WebP };

std::optional<Encoder> encoder_for(std::string_view format) {
  // No character outside ASCII lower-cases into these words, so ASCII
  // lower-casing decides exactly as full Unicode lower-casing would.
  std::string lowered(format);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lowered == "png") return Encoder::Png;
  if (lowered == "jpg" || lowered == "jpeg") return Encoder::Jpeg;
  if (lowered == "webp") return Encoder::WebP;
  return std::nullopt;
}

// PNG and JPEG stream into the file as they encode. Every refusal is decided
// before the file is made, and the file only replaces the destination once it
// is complete.
template <class Accepts, class Write>
std::optional<std::string_view> write_streamed(const imaging::DecodedImage& image, const std::string& path,
                                               Accepts accepts, Write write, std::string_view failure) {
  if (!accepts(image)) return failure;
  auto file = imaging::OutputFile::create(path);
  if (!file || !write(image, *file) || !file->commit()) return failure;
  return std::nullopt;
}

std::optional<std::string_view> write_with(Encoder encoder, const imaging::DecodedImage& image,
                                           const std::string& output_path, float quality) {
  switch (encoder) {
    case Encoder::Png:
      return write_streamed(image, output_path, imaging::png_accepts, imaging::write_png,
                            messages::kPngSaveFailed);
    case Encoder::Jpeg:
      return write_streamed(image, output_path, imaging::jpeg_accepts, imaging::write_jpeg,
                            messages::kJpegSaveFailed);
    case Encoder::WebP: {
      const auto encoded = imaging::encode_webp(image, quality);
      if (!encoded) return messages::kWebPSaveFailed;
      auto file = imaging::OutputFile::create(output_path);
      if (!file) return messages::kOutputCreateFailed;
      if (!file->write(encoded->data(), encoded->size()) || !file->commit()) return messages::kWebPSaveFailed;
      return std::nullopt;
    }
  }
  return messages::kUnsupportedFormat;
}

std::string_view failure_text(Encoder encoder) {
  switch (encoder) {
    case Encoder::Png: return messages::kPngSaveFailed;
    case Encoder::Jpeg: return messages::kJpegSaveFailed;
    case Encoder::WebP: return messages::kWebPSaveFailed;
  }
  return messages::kUnsupportedFormat;
}

}  // namespace

std::optional<std::string_view> write_output_image(const imaging::DecodedImage& image, std::string_view format,
                                                   const std::string& output_path, float quality) {
  const auto encoder = encoder_for(format);
  if (!encoder) return messages::kUnsupportedFormat;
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

}  // namespace glimbra::commands
