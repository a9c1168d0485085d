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

ConversionResult convert(std::optional<std::uint32_t> width, std::optional<std::uint32_t> height,
                         std::string& format, std::string& input_path, std::string& output_path, float quality,
                         std::string& resize_mode, Step& step, std::string& shown_name) {
  // 1. The name that the opening and decoding texts show.
  const std::optional<std::string_view> name = file_name(input_path);
  shown_name = name && text::is_valid_utf8(*name) ? std::string(*name) : std::string(messages::kUnknownFileName);

  // 2. Open. A file name that is not valid UTF-8 is not text: it is answered
  // as a file that cannot be opened, so that it is never read and never
  // written under a repaired name that another file may have as well.
  const auto open_failure = [&] { return ConversionResult::error(std::string(messages::kOpenFailed) + shown_name); };
  if (name && !text::is_valid_utf8(*name)) return open_failure();
  auto reader = imaging::BufferedReader::open(input_path);
  if (!reader) return open_failure();

  // 3. Decode by the extension alone; the file is closed when this ends.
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
  imaging::MemoryBudget budget;
  imaging::DecodeResult decoded = imaging::decode_image(*reader, *source, budget);
  reader.reset();
  if (!decoded) return decode_failure();

  // 4. Resize: the mode and the size it gives first, then the work.
  step = Step::Resize;
  const PlanOutcome plan = plan_resize(decoded->width, decoded->height, resize_mode, width, height);
  if (const auto* failure = std::get_if<std::string_view>(&plan)) return ConversionResult::error(*failure);
  const ResizePlan& resize = std::get<ResizePlan>(plan);
  // Nothing between here and the writer can fail, so a refusal that the
  // format's writer is bound to give a picture of this size is answered
  // now, with the same text, before the resize spends time and memory on a
  // picture that would be thrown away.
  if (const auto refusal = refusal_before_writing(format, decoded->layout, resize.width, resize.height, quality)) {
    return ConversionResult::error(*refusal);
  }
  ResizeOutcome resized = run_resize(std::move(*decoded), resize);
  decoded.reset();
  if (auto* failure = std::get_if<std::string_view>(&resized)) return ConversionResult::error(*failure);
  const auto& image = std::get<imaging::DecodedImage>(resized);

  // 5, 6. Output name and path: the stem, a point and the format as sent.
  step = Step::Write;
  const std::string output_name = std::string(file_stem(*name)) + "." + format;
  std::string path = join_path(output_path, output_name);

  // 7, 8. Encoder choice, encoding and writing.
  if (const auto failure = write_output_image(image, format, path, quality)) {
    return ConversionResult::error(*failure);
  }
  // 9.
  return ConversionResult::ok(std::string(messages::kProcessed) + path);
}

}  // namespace

ConversionResult process_image(std::optional<std::uint32_t> width, std::optional<std::uint32_t> height,
                               std::string format, std::string input_path, std::string output_path,
                               float quality, std::string resize_mode) {
  Step step = Step::Open;
  std::string shown_name;
  try {
    return convert(width, height, format, input_path, output_path, quality, resize_mode, step, shown_name);
  } catch (...) {
    if (shown_name.empty()) shown_name = messages::kUnknownFileName;
    switch (step) {
      case Step::Open: return ConversionResult::error(std::string(messages::kOpenFailed) + shown_name);
      case Step::Decode: return ConversionResult::error(std::string(messages::kDecodeFailed) + shown_name);
      case Step::Resize: return ConversionResult::error(messages::kResizeOutOfMemory);
      case Step::Write: return ConversionResult::error(write_failure_text(format));
    }
    return ConversionResult::error(write_failure_text(format));
  }
}

}  // namespace glimbra::commands
