#include "commands/process_image.hpp"

#include <utility>

#include "commands/messages.hpp"
#include "commands/path_rules.hpp"
#include "commands/resize_step.hpp"
#include "commands/write_output_image.hpp"
#include "imaging/decoders.hpp"
#include "text/utf8.hpp"

namespace glimbra::commands {

namespace {

// The step under way, so that anything thrown inside it (memory that cannot
// be had) answers that step's own text.
enum class Step { Open, Decode, Resize, Write };

// The steps run in the order in which their texts outrank each other: a file
// that cannot be opened is reported as such whatever its extension, mode or
// format, an undecodable one before a bad mode, a bad mode before a bad
// format.
ConversionResult convert(const ProcessImageArgs& args, Step& step, std::string& shown_name) {
  // The name that the opening and decoding texts show, settled first so that
  // a failure anywhere in those two steps can name the file.
  const std::optional<std::string_view> name = file_name(args.input_path);
  shown_name = name && text::is_valid_utf8(*name) ? std::string(*name) : std::string(messages::kUnknownFileName);

  // A file name that is not valid UTF-8 is not text: it is answered as a
  // file that cannot be opened, so that it is never read and never written
  // under a repaired name that another file may have as well.
  const auto open_failure = [&] { return ConversionResult::error(std::string(messages::kOpenFailed) + shown_name); };
  if (name && !text::is_valid_utf8(*name)) return open_failure();
  auto reader = imaging::BufferedReader::open(args.input_path);
  if (!reader) return open_failure();

  // Decode by the extension alone, never by the content. The source is
  // closed when this ends, before any output file exists, so that an output
  // that replaces its own source reads the source whole first.
  step = Step::Decode;
  const std::optional<std::string_view> extension = name ? file_extension(*name) : std::nullopt;
  const std::optional<imaging::SourceFormat> source =
      extension && text::is_valid_utf8(*extension) ? imaging::source_format_for_extension(*extension) : std::nullopt;
  const auto decode_failure = [&] {
    return ConversionResult::error(std::string(messages::kDecodeFailed) + shown_name);
  };
  if (!source) {
    reader->close();
    return decode_failure();
  }
  // The resize is planned as soon as the header has given the picture's
  // size and runs while the rows are decoded, but its texts and the
  // writer's refusal that the plan foresees all wait for the decode to end.
  // Nothing between the resize and the writer can fail, so a refusal that
  // the format's writer is bound to give a picture of the planned size is
  // answered before the resize spends time and memory on a picture that
  // would be thrown away.
  ResizingSink sink(args.resize_mode, args.width, args.height,
                    [&](imaging::SampleLayout layout, std::uint32_t width, std::uint32_t height) {
                      return refusal_before_writing(args.format, layout, width, height, args.quality);
                    });
  imaging::MemoryBudget budget;
  const bool decoded = imaging::decode_image(*reader, *source, budget, sink);
  reader.reset();
  if (!decoded) return decode_failure();

  step = Step::Resize;
  ResizeOutcome resized = sink.finish();
  if (auto* failure = std::get_if<std::string_view>(&resized)) return ConversionResult::error(*failure);
  const auto& image = std::get<imaging::DecodedImage>(resized);

  // The destination folder is not looked at here: a missing one is the
  // writer's failure, with the format's own text. A file that got this far
  // has a name, since decoding needed its extension.
  step = Step::Write;
  std::string path = output_path_for(args.output_path, *name, args.format);
  if (const auto failure = write_output_image(image, args.format, path, args.quality)) {
    return ConversionResult::error(*failure);
  }
  return ConversionResult::saved(std::move(path));
}

}  // namespace

ConversionResult process_image(ProcessImageArgs args) {
  Step step = Step::Open;
  std::string shown_name;
  try {
    return convert(args, step, shown_name);
  } catch (...) {
    if (shown_name.empty()) shown_name = messages::kUnknownFileName;
    switch (step) {
      case Step::Open: return ConversionResult::error(std::string(messages::kOpenFailed) + shown_name);
      case Step::Decode: return ConversionResult::error(std::string(messages::kDecodeFailed) + shown_name);
      case Step::Resize: return ConversionResult::error(messages::kResizeOutOfMemory);
      case Step::Write: return ConversionResult::error(write_failure_text(args.format));
    }
    return ConversionResult::error(write_failure_text(args.format));
  }
}

}  // namespace glimbra::commands
