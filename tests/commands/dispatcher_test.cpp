/*
 * Checks dispatch_command as the page meets it: a recording responder keeps the answer given, and
 * tables pin exact texts for unknown commands, argument types and ranges, missing keys and paths
 * holding a NUL. Further tables pin the float and string descriptions those texts are built from.
 * The folder and NUL tests also compare what the dispatched command left on disk, by snapshotting
 * the test folder before and after.
 */
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "commands/argument_reader.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace glimbra::commands {
namespace {

using protocol::CommandAnswer;
using protocol::CommandCall;
using protocol::CommandResponder;
using protocol::WindowHandle;

// What the responder last received plus how many times it was called, so a single answer can be
// told from several.
struct Recorded {
  int count = 0;
  bool success = false;
  Json value;
  std::uint64_t success_id = 0, error_id = 0;
  WindowHandle window = 0;
};

class RecordingResponder final : public CommandResponder {
 public:
  // Overwrites the previous record on each call while the count keeps growing.
  void respond(WindowHandle window, std::uint64_t success_id, std::uint64_t error_id, CommandAnswer answer) override {
    ++last.count;
    last.success = answer.success;
    last.value = std::move(answer.value);
    last.success_id = success_id;
    last.error_id = error_id;
    last.window = window;
  }
  Recorded last;
};

// Sends one call and returns what was recorded once dispatch_command has returned, so every check
// here relies on the answer being given before that return.
Recorded dispatch(const std::string& name, const std::string& arguments_json) {
  RecordingResponder responder;
  CommandCall call;
  call.name = name;
  call.arguments = Json::parse(arguments_json);
  // Fixed window and callback ids, checked later to come back unchanged in the answer.
  call.window = 7;
  call.success_callback = 11;
  call.error_callback = 12;
  call.responder = &responder;
  dispatch_command(std::move(call));
  return responder.last;
}

// The other keys of a complete request whose file does not exist, so that a
// call that passes the reading answers the opening text.
const std::string kRest =
    R"("format":"png","inputPath":"/nonexistent/foto.png","outputPath":"/tmp","quality":75,"resizeMode":"none")";
// The answer when every key reads well and the command then fails to open the missing input; only
// the last path component is named.
const std::string kOpened = "Falha ao abrir a imagem: foto.png";

TEST(Dispatcher, AnswersEveryCallOnceWithTheExactText) {
  struct Case {
    std::string name;
    std::string arguments;
    bool success;
    std::string answer;
  };
  const std::string bad = "invalid args `width` for command `process_image`: ";
  // Command names match exactly, including case and trailing spaces. A width is accepted up to
  // 4294967295 and refused from 4294967296 or below zero. Any JSON float is refused even when
  // integral, and an integer past 64 bits such as 99999999999999999999 is described as the float
  // 1e20. Null width and height read as absent, an unknown key such as Width is ignored, and width
  // is reported before keys still missing in the same call.
  const Case cases[] = {
      {"process_image", "{" + kRest + "}", false, kOpened},
      {"Process_Image", "{}", false, "command Process_Image not found"},
      {"process_image ", "{}", false, "command process_image  not found"},
      {"process", "{}", false, "command process not found"},
      {"process_images", "{}", false, "command process_images not found"},
      {"process_image", R"({"width":4294967295,)" + kRest + "}", false, kOpened},
      {"process_image", R"({"width":4294967296,)" + kRest + "}", false,
       bad + "invalid value: integer `4294967296`, expected u32"},
      {"process_image", R"({"width":-1,)" + kRest + "}", false, bad + "invalid value: integer `-1`, expected u32"},
      {"process_image", R"({"width":5.5,)" + kRest + "}", false,
       bad + "invalid type: floating point `5.5`, expected u32"},
      {"process_image", R"({"width":568.0,)" + kRest + "}", false,
       bad + "invalid type: floating point `568.0`, expected u32"},
      {"process_image", R"({"width":1e21,)" + kRest + "}", false,
       bad + "invalid type: floating point `1e21`, expected u32"},
      {"process_image", R"({"width":99999999999999999999,)" + kRest + "}", false,
       bad + "invalid type: floating point `1e20`, expected u32"},
      {"process_image", R"({"width":"568",)" + kRest + "}", false,
       bad + "invalid type: string \"568\", expected u32"},
      {"process_image", R"({"width":true,)" + kRest + "}", false, bad + "invalid type: boolean `true`, expected u32"},
      {"process_image", R"({"width":[1],)" + kRest + "}", false, bad + "invalid type: sequence, expected u32"},
      {"process_image", R"({"width":{"a":1},)" + kRest + "}", false, bad + "invalid type: map, expected u32"},
      {"process_image", R"({"width":null,"height":null,)" + kRest + "}", false, kOpened},
      {"process_image", R"({"Width":-1,)" + kRest + "}", false, kOpened},
      {"process_image", R"({"width":-1,"inputPath":"x"})", false, bad + "invalid value: integer `-1`, expected u32"},
      {"process_image",
       R"({"format":null,"inputPath":"x","outputPath":"y","quality":1,"resizeMode":"none"})", false,
       "invalid args `format` for command `process_image`: invalid type: null, expected a string"},
      {"process_image",
       R"({"format":"","inputPath":"/nonexistent/foto.png","outputPath":"y","quality":1,"resizeMode":"none"})",
       false, kOpened},
      {"process_image",
       R"({"format":"png","InputPath":"x","outputPath":"y","quality":1,"resizeMode":"none"})", false,
       "invalid args `inputPath` for command `process_image`: command process_image missing required key inputPath"},
      {"process_image",
       R"({"format":"png","inputPath":"x","outputPath":"y","resizeMode":"none"})", false,
       "invalid args `quality` for command `process_image`: command process_image missing required key quality"},
      {"process_image",
       R"({"format":"png","inputPath":"x","outputPath":"y","quality":"75","resizeMode":"none"})", false,
       "invalid args `quality` for command `process_image`: invalid type: string \"75\", expected f32"},
      {"process_image",
       R"({"format":"png","inputPath":"x","outputPath":"y","quality":null,"resizeMode":"none"})", false,
       "invalid args `quality` for command `process_image`: invalid type: null, expected f32"},
      {"process_image",
       R"({"format":"png","inputPath":"/nonexistent/foto.png","outputPath":"y","quality":1e300,"resizeMode":"none"})",
       false, kOpened},
      {"batch_process_images",
       R"({"format":"png","inputDir":"/nonexistent","outputDir":"y","quality":1})", false,
       "invalid args `resizeMode` for command `batch_process_images`: command batch_process_images missing "
       "required key resizeMode"},
      {"batch_process_images",
       R"({"format":"png","inputPath":"/nonexistent","outputDir":"y","quality":1,"resizeMode":"none"})", false,
       "invalid args `inputDir` for command `batch_process_images`: command batch_process_images missing required "
       "key inputDir"},
  };
  // Reading ends before any file is touched: an empty format and a quality of 1e300 pass and reach
  // the opening failure, and a missing resizeMode is reported although the input folder does not
  // exist.
  for (const auto& c : cases) {
    const Recorded answer = dispatch(c.name, c.arguments);
    SCOPED_TRACE(c.name + " " + c.arguments);
    // Exactly one answer per call, whether it succeeds or fails.
    EXPECT_EQ(answer.count, 1);
    EXPECT_EQ(answer.success, c.success);
    // The text is compared as a JSON string value, so it must match byte for byte.
    EXPECT_EQ(answer.value, Json(c.answer));
    EXPECT_EQ(answer.window, 7u);
    EXPECT_EQ(answer.success_id, 11u);
    EXPECT_EQ(answer.error_id, 12u);
  }
}

TEST(Dispatcher, AFolderRunAnswersTheListOfItsTexts) {
  // The folders come from their own keys: an empty one answers an empty list,
  // one picture its one text.
  testing::TempDir dir;
  // Both input folders exist before the run; the output folder saida is left for the command to
  // create.
  std::filesystem::create_directories(dir.file("vazia"));
  std::filesystem::create_directories(dir.file("fotos"));
  testing::write_file(dir.file("fotos/a.png"), testing::png_by_libpng({3, 2, 2, 8, testing::Bytes(18, 120)}));
  const auto run = [&](const std::string& input_dir) {
    const Json arguments = {{"format", "webp"}, {"inputDir", input_dir}, {"outputDir", dir.file("saida")},
                            {"quality", 80}, {"resizeMode", "none"}};
    return dispatch("batch_process_images", arguments.dump());
  };
  // An empty input folder is a success answering an empty JSON array, not an error.
  const Recorded empty = run(dir.file("vazia"));
  EXPECT_EQ(empty.count, 1);
  EXPECT_TRUE(empty.success);
  EXPECT_EQ(empty.value, Json::array());
  const Recorded one = run(dir.file("fotos"));
  EXPECT_TRUE(one.success);
  // One picture gives one text, naming the full output path with the extension of the requested
  // format.
  EXPECT_EQ(one.value, Json::array({"Imagem processada e salva em " + dir.file("saida/a.webp")}));
}

// Every file and folder under `root` with its contents.
std::map<std::string, testing::Bytes> tree_of(const std::filesystem::path& root) {
  // Keyed by path relative to root. A folder is recorded as the single byte '/', so a file turned
  // into a folder, or the reverse, shows as a change.
  std::map<std::string, testing::Bytes> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = std::filesystem::relative(entry.path(), root).string();
    tree[name] = entry.is_directory() ? testing::Bytes{'/'} : testing::read_file(entry.path().string());
  }
  return tree;
}

// The names that are in one tree and not the other, or differ between them.
std::set<std::string> changed(const std::map<std::string, testing::Bytes>& before,
                              const std::map<std::string, testing::Bytes>& after) {
  // Names whose content differs or that exist on one side only; an empty set means the tree is
  // untouched.
  std::set<std::string> names;
  for (const auto& [name, bytes] : before) {
    if (!after.contains(name) || after.at(name) != bytes) names.insert(name);
  }
  for (const auto& [name, bytes] : after) {
    if (!before.contains(name)) names.insert(name);
  }
  return names;
}

TEST(Dispatcher, APathTextHoldingANulIsRefusedWithThatPathsTextAndNothingIsMade) {
  // The system reads a path only up to a NUL: in/a.png\0/b.png would open
  // in/a.png, victim/notes.txt\0 would replace notes.txt, in\0/nothing would
  // list in.
  testing::TempDir dir;
  const std::string in = dir.file("in"), out = dir.file("out"), victim = dir.file("victim");
  const auto set_up = [&] {
    // Clears everything under the test folder so each case starts from the same tree, then returns
    // its snapshot.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove_all(entry);
    std::filesystem::create_directories(in);
    std::filesystem::create_directories(out);
    std::filesystem::create_directories(victim);
    testing::write_file(in + "/a.png", testing::png_by_libpng({3, 2, 2, 8, testing::Bytes(18, 120)}));
    testing::write_file(victim + "/notes.txt", std::string("notas"));
    return tree_of(dir.path());
  };
  // Appends a NUL, so the text runs on past where the system would stop reading it.
  const auto nul = [](std::string path) { return path + '\0'; };
  // Quality defaults to 80; one case raises it to 150 to reach a different WebP failure.
  const auto one = [](std::string input, std::string output, std::string format, float quality = 80) {
    return Json{{"format", format}, {"inputPath", input}, {"outputPath", output}, {"quality", quality},
                {"resizeMode", "none"}};
  };
  const auto folder = [](std::string input, std::string output) {
    return Json{{"format", "png"}, {"inputDir", input}, {"outputDir", output}, {"quality", 80},
                {"resizeMode", "none"}};
  };
  struct Case {
    std::string command;
    Json arguments;
    std::string answer;
  };
  // With the same NUL output path, the answer follows the first step that refuses it. PNG and JPEG
  // fail when saving, WebP at 80 when creating the file, and WebP at 150 when saving. A gif is
  // refused as a format, and a missing input is reported before the output is looked at.
  const Case cases[] = {
      // The name shown is the last component of the text as sent.
      {"process_image", one(nul(in + "/a.png") + "/b.png", out, "png"), "Falha ao abrir a imagem: b.png"},
      {"process_image", one(nul(in + "/a.png"), out, "png"), nul("Falha ao abrir a imagem: a.png")},
      // The output's text is the one its creation fails with, in its turn.
      {"process_image", one(in + "/a.png", nul(victim + "/notes.txt"), "png"), "Falha ao salvar imagem PNG."},
      {"process_image", one(in + "/a.png", nul(victim + "/notes.txt"), "jpg"), "Falha ao salvar imagem JPEG."},
      {"process_image", one(in + "/a.png", nul(victim + "/notes.txt"), "webp"), "Falha ao criar arquivo de saída."},
      {"process_image", one(in + "/a.png", nul(victim + "/notes.txt"), "webp", 150), "Falha ao salvar imagem WebP."},
      {"process_image", one(in + "/a.png", nul(victim + "/notes.txt"), "gif"), "Formato de imagem não suportado."},
      {"process_image", one(in + "/nada.png", nul(victim + "/notes.txt"), "png"),
       "Falha ao abrir a imagem: nada.png"},
      {"batch_process_images", folder(nul(in) + "/nothing", out + "/new"),
       "O caminho de entrada não é um diretório válido."},
      {"batch_process_images", folder(nul(in), nul(out + "/new")), "O caminho de entrada não é um diretório válido."},
      {"batch_process_images", folder(in, nul(out + "/new") + "/x"), "Falha ao criar o diretório de saída."},
      {"batch_process_images", folder(in, nul(victim)), "Falha ao criar o diretório de saída."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    // Rebuilt before every case, so one case's leftovers cannot hide another's.
    const auto before = set_up();
    const Recorded answer = dispatch(c.command, c.arguments.dump());
    EXPECT_EQ(answer.count, 1);
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.value, Json(c.answer));
    // No file or folder may be made, removed or changed, which a path cut at its NUL would have
    // done.
    EXPECT_EQ(changed(before, tree_of(dir.path())), std::set<std::string>{});
  }
}

TEST(Dispatcher, QualityIsReadAsTheNearestFloat) {
  struct Case {
    std::string json;
    float expected;
  };
  // 1e300 and -1e300 overflow float and read as infinities; 18446744073709551615 rounds to the
  // nearest float, 2 to the 64th.
  const Case cases[] = {{"75", 75.0f}, {"75.5", 75.5f}, {"0.1", 0.1f}, {"1e300", HUGE_VALF},
                        {"-1e300", -HUGE_VALF}, {"18446744073709551615", 18446744073709551615.0f}};
  for (const auto& c : cases) {
    const auto result = read_f32(Json::parse(R"({"quality":)" + c.json + "}"), "process_image", "quality");
    ASSERT_TRUE(std::holds_alternative<float>(result)) << c.json;
    EXPECT_EQ(std::get<float>(result), c.expected) << c.json;
  }
}

TEST(ValueDescriptions, FloatsAreShortestRoundTripText) {
  struct Case {
    double value;
    const char* text;
  };
  // These pin where the text switches to an exponent. 1e16 is written 1e16 but 9999999999999998.0
  // stays decimal, and 0.0001 stays decimal while 0.00001 becomes 1e-5. Integral values keep a
  // trailing .0, as 568.0 does in the width refusal.
  const Case cases[] = {
      {568.0, "568.0"},   {5.5, "5.5"},       {0.0, "0.0"},        {-0.5, "-0.5"},     {1e21, "1e21"},
      {1.5e-7, "1.5e-7"}, {-2e16, "-2e16"},   {1e16, "1e16"},      {9999999999999998.0, "9999999999999998.0"},
      {0.0001, "0.0001"}, {0.00001, "1e-5"},  {0.1, "0.1"},        {1.7976931348623157e308, "1.7976931348623157e308"},
      {123456.789, "123456.789"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_double(c.value), c.text) << c.value;
}

TEST(ValueDescriptions, StringsAreQuotedWithEscapes) {
  struct Case {
    std::string text;
    std::string description;
  };
  const Case cases[] = {
      {"abc", "string \"abc\""},
      {"a\"b\\c", "string \"a\\\"b\\\\c\""},
      {"\n\r\t", "string \"\\n\\r\\t\""},
      {std::string("a\0b", 3), "string \"a\\0b\""},
      {"\x1b", "string \"\\u{1b}\""},
      {"\x7f", "string \"\\u{7f}\""},
      {"\xC2\x85", "string \"\\u{85}\""},
      {"ação", "string \"ação\""},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_json_value(Json(c.text)), c.description);
}

}  // namespace
}  // namespace glimbra::commands
