/*
 * Routes a named command call to its handler, reads its arguments into the matching record and
 * answers the call once, with either the result or a refusal text. Both commands share one reader;
 * they differ only in their two path keys and the record fields those keys fill. A refusal from
 * reading answers at once, and the conversion is not run.
 */
#include "commands/dispatcher.hpp"

#include <string>
#include <string_view>
#include <variant>

#include "commands/argument_reader.hpp"
#include "commands/batch_process_images.hpp"
#include "commands/process_image.hpp"
#include "text/placeholders.hpp"

namespace glimbra::commands {

using protocol::CommandAnswer;
using protocol::CommandCall;
using text::fill_placeholders;

namespace {

constexpr std::string_view kProcessImage = "process_image";
constexpr std::string_view kBatchProcessImages = "batch_process_images";

// Reads a record in its order, the two path keys being the record's own; the
// first refusal ends the reading with the text the page receives, and the
// keys after it are not read.
template <class Args>
std::variant<Args, std::string> read_args(const CommandCall& call, std::string_view input_key,
                                          std::string Args::*input, std::string_view output_key,
                                          std::string Args::*output) {
  const Json& args = call.arguments;
  Args out;
  std::string_view failed_key;
  std::string refusal;
  // take keeps only the first refusal: once failed_key is set, later results are dropped and their
  // fields keep their defaults.
  const auto take = [&](std::string_view key, auto result, auto& field) {
    if (!failed_key.empty()) return;
    if (auto* refused = std::get_if<Refusal>(&result)) {
      failed_key = key;
      refusal = std::move(refused->message);
      return;
    }
    field = std::move(std::get<0>(result));
  };
  // This order decides which refusal is reported when several keys are bad, so a bad width is
  // named before a bad quality.
  take("width", read_optional_u32(args, "width"), out.width);
  take("height", read_optional_u32(args, "height"), out.height);
  take("format", read_text(args, call.name, "format"), out.format);
  take(input_key, read_text(args, call.name, input_key), out.*input);
  take(output_key, read_text(args, call.name, output_key), out.*output);
  take("quality", read_f32(args, call.name, "quality"), out.quality);
  take("resizeMode", read_text(args, call.name, "resizeMode"), out.resize_mode);
  if (!failed_key.empty()) {
    // Produces, for example, invalid args `quality` for command `process_image`: invalid type:
    // string "x", expected f32.
    return fill_placeholders("invalid args `{}` for command `{}`: {}", {failed_key, call.name, refusal});
  }
  return out;
}

void run_process_image(CommandCall& call) {
  auto read = read_args(call, "inputPath", &ProcessImageArgs::input_path, "outputPath",
                        &ProcessImageArgs::output_path);
  if (auto* refusal = std::get_if<std::string>(&read)) {
    call.answer(CommandAnswer::error(std::move(*refusal)));
    return;
  }
  ConversionResult result = process_image(std::move(std::get<ProcessImageArgs>(read)));
  // A failed conversion answers through the error callback, with its text as the value.
  call.answer(result.success ? CommandAnswer::ok(std::move(result.text))
                             : CommandAnswer::error(std::move(result.text)));
}

void run_batch_process_images(CommandCall& call) {
  auto read = read_args(call, "inputDir", &BatchProcessImagesArgs::input_dir, "outputDir",
                        &BatchProcessImagesArgs::output_dir);
  if (auto* refusal = std::get_if<std::string>(&read)) {
    call.answer(CommandAnswer::error(std::move(*refusal)));
    return;
  }
  // Passing the call's stop token lets the run stop taking new files once the window has gone.
  BatchConversionResult result = batch_process_images(std::move(std::get<BatchProcessImagesArgs>(read)), call.stop);
  if (result.error) {
    call.answer(CommandAnswer::error(std::move(*result.error)));
    return;
  }
  // A successful run answers with a JSON array of the result texts, in the order the results came
  // back.
  Json list = Json::array();
  for (auto& text : result.texts) list.push_back(std::move(text));
  call.answer(CommandAnswer::ok(std::move(list)));
}

}  // namespace

void dispatch_command(CommandCall call) {
  if (call.name == kProcessImage) {
    run_process_image(call);
  } else if (call.name == kBatchProcessImages) {
    run_batch_process_images(call);
  } else {
    // Any other name is answered with the protocol's not-found text, filled in with that name.
    call.answer(CommandAnswer::error(fill_placeholders(protocol::kCommandNotFound, {call.name})));
  }
}

void dispatch_command_once(CommandCall&& call) { dispatch_command(std::move(call)); }

}  // namespace glimbra::commands
