#include "commands/process_image.hpp"

#include <utility>

#include "commands/conversion_memory.hpp"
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

// One attempt's answer, and the level of decoding charges to plan for a
// second one when the first was refused a charge only because other
// conversions held the allowance (0 otherwise).
struct Attempt {
  Attempt(ConversionResult answer, std::uint64_t retry = 0) : result(std::move(answer)), retry_with(retry) {}
  ConversionResult result;
  std::uint64_t retry_with;
};

// The steps run in the order in which their texts outrank each other: a file
// that cannot be opened is reported as such whatever its extension, mode or
// format, an undecodable one before a bad mode, a bad mode before a bad
// format.
Attempt convert(const ProcessImageArgs& args, MemoryAllowance& allowance, std::uint64_t learned, Step& step,
                std::string& shown_name) {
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
  // would be thrown away; so is a resize or a writer that needs more memory
  // than the whole allowance. The memory of every step is reserved when the
  // decoder charges the picture, before any of it is spent.
  ConversionMemory memory(allowance, args, *source, learned);
  ResizingSink sink(args.resize_mode, args.width, args.height,
                    [&](imaging::SampleLayout layout, std::uint32_t width, std::uint32_t height) {
                      const auto refusal = refusal_before_writing(args.format, layout, width, height, args.quality);
                      return refusal ? refusal : memory.refusal();
                    });
  imaging::MemoryBudget budget(imaging::kDecodeBudgetBytes, &memory);
  const bool decoded = imaging::decode_image(*reader, *source, budget, sink);
  reader.reset();
  memory.decode_ended();
  if (!decoded) return {decode_failure(), memory.refused_while_shared()};

  step = Step::Resize;
  ResizeOutcome resized = sink.finish();
  memory.resize_ended();
  if (auto* failure = std::get_if<std::string_view>(&resized)) return {ConversionResult::error(*failure)};
  const auto& image = std::get<imaging::DecodedImage>(resized);

  // The destination folder is not looked at here: a missing one is the
  // writer's failure, with the format's own text. A file that got this far
  // has a name, since decoding needed its extension.
  step = Step::Write;
  std::string path = output_path_for(args.output_path, *name, args.format);
  if (const auto failure = write_output_image(image, args.format, path, args.quality)) {
    return {ConversionResult::error(*failure)};
  }
  return {ConversionResult::saved(std::move(path))};
}

// The conversion within `allowance`, or the process's when there is none.
ConversionResult converted(const ProcessImageArgs& args, MemoryAllowance* allowance) {
  Step step = Step::Open;
  std::string shown_name;
  try {
    MemoryAllowance& within = allowance != nullptr ? *allowance : process_memory_allowance();
    // A decoder may charge more than its plan foresaw (a progressive JPEG's
    // coefficients, a WebP's canvases); that is taken without waiting, and
    // while other conversions hold the allowance it may not be there. Once
    // the need is known the conversion waits for it from the start, as for
    // any plan, rather than fail where waiting would do.
    Attempt first = convert(args, within, 0, step, shown_name);
    if (first.retry_with == 0) return std::move(first.result);
    step = Step::Open;
    return convert(args, within, first.retry_with, step, shown_name).result;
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

}  // namespace

ConversionResult process_image(ProcessImageArgs args) { return converted(args, nullptr); }

ConversionResult process_image_within(ProcessImageArgs args, MemoryAllowance& allowance) {
  return converted(args, &allowance);
}

}  // namespace glimbra::commands
