// Folders for the folder-run tests: small PNG pictures written by libpng,
// text files, subfolders and links, and what a run left in a folder.
#pragma once

#include <png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "commands/messages.hpp"
#include "support/temp_dir.hpp"

namespace glimbra::commands::folder_fixtures {

using glimbra::testing::write_file;

using Size = std::pair<std::uint32_t, std::uint32_t>;

inline void write_png_by_libpng(const std::string& path, std::uint32_t width, std::uint32_t height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 37 + width);
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr)) << path;
}

// The size of a complete, readable PNG file; nothing for anything else.
inline std::optional<Size> png_size(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return std::nullopt;
  return Size{image.width, image.height};
}

// Sorted; empty for a folder that is not there.
inline std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string processed(const std::string& path) {
  return std::string(messages::kProcessed) + path;
}

// Entries made in `folder`: "name.png" a 4×3 PNG, "name.txt" (or any other
// name) a text file, "name/" a folder, "name@target" a link to target (which
// may be missing).
inline void make_entries(const std::string& folder, const std::vector<std::string>& entries) {
  namespace fs = std::filesystem;
  fs::create_directories(folder);
  for (const std::string& entry : entries) {
    if (const auto at = entry.find('@'); at != std::string::npos) {
      fs::create_symlink(entry.substr(at + 1), folder + "/" + entry.substr(0, at));
    } else if (entry.back() == '/') {
      fs::create_directory(folder + "/" + entry);
    } else if (entry.ends_with(".png")) {
      write_png_by_libpng(folder + "/" + entry, 4, 3);
    } else {
      write_file(folder + "/" + entry, "nada de imagem");
    }
  }
}

}  // namespace glimbra::commands::folder_fixtures
