#include "commands/dispatcher.hpp"

#include <string_view>

#include "commands/argument_reader.hpp"
#include "commands/batch_process_images.hpp"
#include "text/placeholders.hpp"
#include "commands/process_image.hpp"

namespace glimbra::commands {

using protocol::CommandAnswer;
using protocol::CommandCall;
using text::fill_placeholders;

namespace {

constexpr std::string_view kProcessImage = "process_image";
constexpr std::string_view kBatchProcessImages = "batch_process_images";

// The shared fields of both records; the two path keys differ.
struct ConversionArgs {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::string format;
  std::string input;
  std::string output;
  float quality = 0;
  std::string resize_mode;
};

// Reads the record in its order; the first refusal ends the reading with the
// text the page receives.
std::variant<ConversionArgs, std::string> read_conversion_args(const CommandCall& call,
                                                              std::string_view input_key,
                                                              std::string_view output_key) {
  const Json& args = call.arguments;
  ConversionArgs out;
  std::string_view failed_key;
  std::string refusal;
  const auto take = [&](std::string_view key, auto result, auto& field) {
    if (!failed_key.empty()) return;
    if (auto* refused = std::get_if<Refusal>(&result)) {
      failed_key = key;
      refusal = std::move(refused->message);
      return;
    }
    field = std::move(std::get<0>(result));
  };
  take("width", read_optional_u32(args, "width"), out.width);
  take("height", read_optional_u32(args, "height"), out.height);
  take("format", read_text(args, call.name, "format"), out.format);
  take(input_key, read_text(args, call.name, input_key), out.input);
  take(output_key, read_text(args, call.name, output_key), out.output);
  take("quality", read_f32(args, call.name, "quality"), out.quality);
  take("resizeMode", read_text(args, call.name, "resizeMode"), out.resize_mode);
  if (!failed_key.empty()) {
    return fill_placeholders("invalid args `{}` for command `{}`: {}", {failed_key, call.name, refusal});
  }
  return out;
}

}  // namespace

void dispatch_command(CommandCall call) {
  const bool single = call.name == kProcessImage;
  if (!single && call.name != kBatchProcessImages) {
    call.answer(CommandAnswer::error(fill_placeholders(protocol::kCommandNotFound, {call.name})));
    return;
  }
  auto read = single ? read_conversion_args(call, "inputPath", "outputPath")
                     : read_conversion_args(call, "inputDir", "outputDir");
  if (auto* refusal = std::get_if<std::string>(&read)) {
    call.answer(CommandAnswer::error(std::move(*refusal)));
    return;
  }
  auto& args = std::get<ConversionArgs>(read);
  if (single) {
    ConversionResult result =
        process_image(args.width, args.height, std::move(args.format), std::move(args.input),
                      std::move(args.output), args.quality, std::move(args.resize_mode));
    call.answer(result.success ? CommandAnswer::ok(std::move(result.text))
                               : CommandAnswer::error(std::move(result.text)));
    return;
  }
  BatchConversionResult result =
      batch_process_images(args.width, args.height, std::move(args.format), std::move(args.input),
                           std::move(args.output), args.quality, std::move(args.resize_mode), call.stop);
  if (result.error) {
    call.answer(CommandAnswer::error(std::move(*result.error)));
    return;
  }
  Json list = Json::array();
  for (auto& text : result.texts) list.push_back(std::move(text));
  call.answer(CommandAnswer::ok(std::move(list)));
}

void dispatch_command_once(CommandCall&& call) { dispatch_command(std::move(call)); }

}  // namespace glimbra::commands
