/*
 * Table-driven tests for the path helpers: each table row gives an input and the expected answer.
 * The file-name, join and output-path rows are checked once with Windows rules and once with POSIX
 * rules. That shows where the two styles differ: which characters separate components, and whether
 * drive and UNC prefixes count as roots.
 */
#include "commands/path_rules.hpp"

#include <gtest/gtest.h>

namespace glimbra::commands {
namespace {

TEST(PathRules, LastComponent) {
  struct Case {
    const char* path;
    std::optional<std::string_view> windows;
    std::optional<std::string_view> posix;
  };
  const auto none = std::nullopt;
  // Under POSIX only '/' separates, so "C:\\fotos\\praia.JPG" is one whole name. A name that ends
  // in "." or ".." or is only a root gives nullopt. Trailing separators and "." components are
  // skipped, so "fotos/x.png/." still yields "x.png".
  const Case cases[] = {
      {"", none, none},
      {"foto.png", "foto.png", "foto.png"},
      {"C:\\fotos\\praia.JPG", "praia.JPG", "C:\\fotos\\praia.JPG"},
      {"C:/fotos/praia.JPG", "praia.JPG", "praia.JPG"},
      {"/home/ana/fotos/a.b.png", "a.b.png", "a.b.png"},
      {"fotos/", "fotos", "fotos"},
      {"fotos//x.png//", "x.png", "x.png"},
      {"fotos/x.png/.", "x.png", "x.png"},
      {"fotos/./x.png", "x.png", "x.png"},
      {"fotos/..", none, none},
      {"..", none, none},
      {".", none, none},
      {"/", none, none},
      {"C:", none, "C:"},
      {"C:\\", none, "C:\\"},
      {"C:foto.png", "foto.png", "C:foto.png"},
      {"\\\\server\\share", none, "\\\\server\\share"},
      {"\\\\server\\share\\a.png", "a.png", "\\\\server\\share\\a.png"},
      {"\\\\?\\C:\\fotos\\a.png", "a.png", "\\\\?\\C:\\fotos\\a.png"},
      {"\\\\?\\UNC\\server\\share\\b.png", "b.png", "\\\\?\\UNC\\server\\share\\b.png"},
      {"\\\\.\\COM1", none, "\\\\.\\COM1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_name(c.path, PathStyle::Windows), c.windows) << c.path;
    EXPECT_EQ(file_name(c.path, PathStyle::Posix), c.posix) << c.path;
  }
}

TEST(PathRules, ExtensionAndStem) {
  struct Case {
    const char* name;
    std::optional<std::string_view> extension;
    std::string_view stem;
  };
  // The extension follows the last dot, but a lone leading dot does not start one. So ".png" has
  // no extension, "foto." has an empty one, and "..png" splits into stem "." and extension "png".
  // Case is kept.
  const Case cases[] = {
      {"foto.png", "png", "foto"}, {"a.b.png", "png", "a.b"}, {"foto", std::nullopt, "foto"},
      {".png", std::nullopt, ".png"}, {"foto.", "", "foto"}, {"..png", "png", "."},
      {"foto.JPG", "JPG", "foto"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_extension(c.name), c.extension) << c.name;
    EXPECT_EQ(file_stem(c.name), c.stem) << c.name;
  }
}

TEST(PathRules, Join) {
  struct Case {
    const char* folder;
    const char* windows;
    const char* posix;
  };
  // A separator is added only when the folder does not already end in one that the style
  // recognises. On Windows the drive-relative "D:" gets none, while POSIX appends '/' even after a
  // backslash.
  const Case cases[] = {
      {"", "a.webp", "a.webp"},
      {"D:\\saida", "D:\\saida\\a.webp", "D:\\saida/a.webp"},
      {"D:\\saida\\", "D:\\saida\\a.webp", "D:\\saida\\/a.webp"},
      {"D:/saida/", "D:/saida/a.webp", "D:/saida/a.webp"},
      {"D:", "D:a.webp", "D:/a.webp"},
      {"/srv/out", "/srv/out\\a.webp", "/srv/out/a.webp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_path(c.folder, "a.webp", PathStyle::Windows), c.windows) << c.folder;
    EXPECT_EQ(join_path(c.folder, "a.webp", PathStyle::Posix), c.posix) << c.folder;
  }
}

TEST(PathRules, OutputPathIsTheStemAndTheFormatAsSentInTheFolder) {
  struct Case {
    const char* folder;
    const char* source_name;
    const char* format;
    const char* windows;
    const char* posix;
  };
  // The stem, a dot and the format exactly as sent are joined to the folder. An empty format
  // leaves a trailing dot, and ".png" keeps its whole name as stem, giving ".png.png".
  const Case cases[] = {
      {"D:\\saida", "praia.JPG", "WEBP", "D:\\saida\\praia.WEBP", "D:\\saida/praia.WEBP"},
      {"/srv/out/", "a.b.png", "webp", "/srv/out/a.b.webp", "/srv/out/a.b.webp"},
      {"", ".png", "png", ".png.png", ".png.png"},
      {"out", "foto", "PNG", "out\\foto.PNG", "out/foto.PNG"},
      {"out", "foto.", "jpg", "out\\foto.jpg", "out/foto.jpg"},
      {"out", "foto.png", "", "out\\foto.", "out/foto."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(output_path_for(c.folder, c.source_name, c.format, PathStyle::Windows), c.windows) << c.source_name;
    EXPECT_EQ(output_path_for(c.folder, c.source_name, c.format, PathStyle::Posix), c.posix) << c.source_name;
  }
}

}  // namespace
}  // namespace glimbra::commands
