// The two requests of the command interface, as the dispatcher reads them
// from a message: the same seven values in the same order, the two paths
// named for what they hold. A command owns its record for the length of the
// call; nothing here judges a value (the conversion alone does).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace glimbra::commands {

// One file: `input_path` is converted into the folder `output_path`.
struct ProcessImageArgs {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::string format;
  std::string input_path;
  std::string output_path;
  float quality = 0;
  std::string resize_mode;
};

// Every regular file directly inside `input_dir`, converted into `output_dir`.
struct BatchProcessImagesArgs {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::string format;
  std::string input_dir;
  std::string output_dir;
  float quality = 0;
  std::string resize_mode;
};

// The conversion of one file of a folder run: the run's settings unchanged,
// its own copies of the texts, the output folder as its destination.
inline ProcessImageArgs entry_args(const BatchProcessImagesArgs& run, std::string input_path) {
  return {run.width, run.height, run.format, std::move(input_path), run.output_dir, run.quality, run.resize_mode};
}

}  // namespace glimbra::commands
