/*
 * Tests FsScope's path checks, read_dir's listings and error texts, and two AppContext helpers,
 * local_data_folder and web_language. The ScopeTest fixture builds a real temporary tree, with a
 * granted folder, an outside folder and symlinks crossing between them, and grants only the
 * granted folder. Each test then probes the scope with paths spelled in different ways.
 */
#include "shell/fs_scope.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include "shell/app_context.hpp"
#include "support/temp_dir.hpp"

namespace glimbra::shell {
namespace {

namespace fs = std::filesystem;

// Layout: granted/a.png, granted/inner/deep, outside/secret.png, a granted/escape symlink to
// outside and a link-to-granted symlink to granted.
struct ScopeTest : ::testing::Test {
  ScopeTest() {
    fs::create_directories(dir.path() / "granted" / "inner" / "deep");
    fs::create_directories(dir.path() / "outside");
    testing::write_file(dir.file("granted/a.png"), std::string("a"));
    testing::write_file(dir.file("outside/secret.png"), std::string("s"));
    // This link's spelled path sits inside the granted folder but resolves outside it, so a check
    // on the text alone would let it through.
    fs::create_symlink(dir.path() / "outside", dir.path() / "granted" / "escape");
    fs::create_symlink(dir.path() / "granted", dir.path() / "link-to-granted");
    scope.allow_directory(dir.path() / "granted");
  }
  std::string at(const std::string& relative) const { return (dir.path() / relative).string(); }

  testing::TempDir dir;
  FsScope scope;
};

TEST_F(ScopeTest, GrantsTheFolderAndItsDirectEntriesOnly) {
  struct Case {
    std::string path;
    bool allowed;
  };
  // A folder's direct entries pass even if they don't exist yet, but the grandchild inner/deep is
  // refused. Paths whose ".." or symlinks resolve outside are refused too.
  const std::vector<Case> cases = {
      {at("granted"), true},
      {at("granted/"), true},
      {at("granted/a.png"), true},
      {at("granted/inner"), true},
      {at("granted/not-yet-there.png"), true},
      {at("granted/inner/deep"), false},
      {at("granted/../outside"), false},
      {at("granted/inner/../../outside/secret.png"), false},
      {at("granted/escape"), false},  // a symlink leading out
      {at("granted/escape/secret.png"), false},
      {at("link-to-granted"), true},  // another name for the same folder
      {at("link-to-granted/a.png"), true},
      {at("outside"), false},
      {dir.path().string(), false},
      {"/", false},
      // The system would read these only up to the NUL, as granted paths.
      {at("granted") + '\0', false},
      {at("granted/a.png") + std::string("\0", 1), false},
      {at("granted") + std::string("\0/../outside", 12), false},
  };
  // Streaming c.path names the failing case in the test output.
  for (const Case& c : cases) EXPECT_EQ(scope.is_allowed(c.path), c.allowed) << c.path;
}

TEST_F(ScopeTest, ListsEntriesAndReportsErrors) {
  auto listing = read_dir(scope, at("granted"));
  ASSERT_TRUE(std::holds_alternative<nlohmann::ordered_json>(listing));
  std::map<std::string, nlohmann::ordered_json> by_name;
  for (const auto& entry : std::get<nlohmann::ordered_json>(listing)) by_name[entry["name"]] = entry;
  // Three entries are expected: a.png, inner and escape.
  ASSERT_EQ(by_name.size(), 3u);
  // ordered_json keeps insertion order, so a file entry must hold exactly path and then name.
  EXPECT_EQ(by_name["a.png"].dump(), "{\"path\":" + nlohmann::json(at("granted/a.png")).dump() + ",\"name\":\"a.png\"}");
  // inner holds deep, yet its children array is empty, so listing goes only one level down.
  EXPECT_EQ(by_name["inner"]["children"], nlohmann::ordered_json::array());
  EXPECT_FALSE(by_name["escape"].contains("children"));  // a symlink, not a folder

  auto refused = read_dir(scope, at("outside"));
  ASSERT_TRUE(std::holds_alternative<ReadDirError>(refused));
  EXPECT_EQ(std::get<ReadDirError>(refused).text, "path not allowed on the configured scope: " + at("outside"));

  // The length 12 keeps the leading NUL and the "/../outside" tail in the string; the refusal
  // echoes the whole string.
  const std::string cut = at("granted") + std::string("\0/../outside", 12);
  auto cut_short = read_dir(scope, cut);
  ASSERT_TRUE(std::holds_alternative<ReadDirError>(cut_short));
  EXPECT_EQ(std::get<ReadDirError>(cut_short).text, "path not allowed on the configured scope: " + cut);

  auto missing = read_dir(scope, at("granted/gone"));
  ASSERT_TRUE(std::holds_alternative<ReadDirError>(missing));
  EXPECT_EQ(std::get<ReadDirError>(missing).text, "No such file or directory (os error 2), path " + at("granted/gone"));

  auto file = read_dir(scope, at("granted/a.png"));
  ASSERT_TRUE(std::holds_alternative<ReadDirError>(file));
  EXPECT_EQ(std::get<ReadDirError>(file).text, "Not a directory (os error 20), path " + at("granted/a.png"));
}

// An absolute data directory is used as the base. A relative or null one falls back to
// home/.local/share, and with neither usable the result is nullopt.
TEST(AppContext, DataFolderAndLanguage) {
  EXPECT_EQ(local_data_folder("/x/data", "/home/u", "br.com.glimbra"), fs::path("/x/data/br.com.glimbra"));
  EXPECT_EQ(local_data_folder("relative", "/home/u", "br.com.glimbra"),
            fs::path("/home/u/.local/share/br.com.glimbra"));
  EXPECT_EQ(local_data_folder(nullptr, "/home/u", "id"), fs::path("/home/u/.local/share/id"));
  EXPECT_EQ(local_data_folder("", nullptr, "id"), std::nullopt);

  // The expected tags drop the encoding or modifier and turn the underscore into a hyphen. Lists
  // holding only C locales give nullopt.
  const char* portuguese[] = {"pt_BR.UTF-8", "pt_BR", "pt", "C"};
  EXPECT_EQ(web_language(portuguese), "pt-BR");
  const char* modifier[] = {"de_DE@euro", "C"};
  EXPECT_EQ(web_language(modifier), "de-DE");
  const char* c_only[] = {"C.UTF-8", "C"};
  EXPECT_EQ(web_language(c_only), std::nullopt);
}

}  // namespace
}  // namespace glimbra::shell
