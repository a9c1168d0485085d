// The last step of a conversion: choose the encoder by the format text, check
// that it accepts the picture, encode into memory, and only then put the file
// at `output_path` (imaging/output_file.hpp tells how an existing file is
// replaced). A refusal changes nothing at the destination.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "imaging/image.hpp"

namespace glimbra::commands {

// Nothing on success, else the error text. Never throws: memory that cannot
// be had while encoding or writing answers the format's save text.
std::optional<std::string_view> write_output_image(const imaging::DecodedImage& image,
                                                   std::string_view format,
                                                   const std::string& output_path, float quality);

// The text with which writing `format` fails when it fails for want of
// memory: the format's save text, or the unsupported-format text.
std::string_view write_failure_text(std::string_view format);

// The text write_output_image is bound to answer for every picture of this
// layout and size, decided before there is a picture: an unknown format, or
// the chosen writer's refusal of the layout, a side or the quality. Nothing
// when the writer would try it (it may still fail on memory or on the file).
std::optional<std::string_view> refusal_before_writing(std::string_view format, imaging::SampleLayout layout,
                                                       std::uint32_t width, std::uint32_t height, float quality);

// What writing a picture of this layout and size as `format` holds at most
// beside the picture (imaging/encoder_memory.hpp tells each writer's part);
// 0 for a format that has no writer.
std::uint64_t encoding_bytes(std::string_view format, imaging::SampleLayout layout, std::uint32_t width,
                             std::uint32_t height);

}  // namespace glimbra::commands
