/*
 * Tests Bridge, which takes each message a page posts, checks the run's key and then the
 * document's origin, and routes it. A message can go to the command handler, a built-in module, a
 * plugin answer or a page-load notice, and malformed text becomes a JSON error; every answer is a
 * script that the host evaluates in the sending window. FakeHost records every script, window,
 * thread, error line, dialog and window operation, so each case can be compared whole. BridgeTest
 * wires a command handler that answers "done <name>" at once. Later tests cover the command
 * thread's ordering, the answer-script encoding, a folder grant made by a dialog, window
 * operations and where the initialization script puts the key.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_loop.hpp"
#include "shell/command_thread.hpp"
#include "shell/page_scripts.hpp"
#include "shell/shell_texts.hpp"
#include "support/temp_dir.hpp"

namespace glimbra::shell {
namespace {

// A twenty-character key. The mismatch cases change its last character or use a shorter one, and
// no logged line may contain it.
constexpr std::string_view kKey = "0123456789abcdefghij";

class FakeHost : public BridgeHost {
 public:
  // Records the calling thread along with the window and script, so the ordering test can show
  // that answers are evaluated on the loop thread.
  void evaluate_script(WindowHandle window, std::string script) override {
    windows.push_back(window);
    scripts.push_back(std::move(script));
    threads.push_back(std::this_thread::get_id());
  }
  std::string document_url(WindowHandle) override { return url; }
  std::string window_label(WindowHandle) override { return "main"; }
  void log_error(std::string_view line) override { errors.emplace_back(line); }
  // Answers at once with dialog_answer, where nullopt stands for a cancelled dialog, and counts
  // each dialog opened.
  void pick_folder(WindowHandle, std::function<void(std::optional<std::string>)> done) override {
    ++dialogs;
    done(dialog_answer);
  }
  // Records "<label or <sender>>:<operation>" and returns nullopt, which the bridge answers with
  // null through the success callback.
  std::optional<std::string> manage_window(WindowHandle, const std::optional<std::string>& label,
                                           std::string_view operation) override {
    operations.push_back(label.value_or("<sender>") + ":" + std::string(operation));
    return std::nullopt;
  }

  std::string url = "glimbra://app.localhost/home";
  std::optional<std::string> dialog_answer;
  std::vector<WindowHandle> windows;
  std::vector<std::string> scripts;
  std::vector<std::thread::id> threads;
  std::vector<std::string> errors;
  std::vector<std::string> operations;
  int dialogs = 0;
};

struct BridgeTest : ::testing::Test {
  // The handler answers synchronously, so the success script has been evaluated by the time
  // handle_message returns.
  BridgeTest() : bridge(host, std::string(kKey)) {
    bridge.set_command_handler([this](CommandCall call) {
      calls.push_back(call.name);
      last_arguments = call.arguments;
      call.answer(CommandAnswer::ok("done " + call.name));
    });
  }

  // A message as the page's bridge writes it, with the run's key unless `key` says otherwise.
  static std::string message(const std::string& cmd, const std::string& extra = "",
                             const std::string& key = "\"" + std::string(kKey) + "\"") {
    // Callback id 11 and error id 22 let the expected scripts tell a success from a failure:
    // window["_11"] against window["_22"].
    std::string text = "{\"cmd\":\"" + cmd + "\",\"callback\":11,\"error\":22";
    if (!extra.empty()) text += "," + extra;
    // An empty `key` leaves the member out. Any other text is inserted raw, so null, a wrong
    // string or a bare number can be sent.
    if (!key.empty()) text += ",\"__HOST_INVOKE_KEY__\":" + key;
    return text + "}";
  }

  FakeHost host;
  Bridge bridge;
  std::vector<std::string> calls;
  Json last_arguments;
};

// Rebuilds the exact script the bridge sends for a callback id. It calls window["_<id>"] with the
// argument when that is a function, and otherwise warns on the console. Failures use the same form
// with the error id.
std::string success_script(std::uint64_t id, const std::string& argument) {
  return "typeof window[\"_" + std::to_string(id) + "\"] === \"function\" ? window[\"_" + std::to_string(id) + "\"](" +
         argument + ") : console.warn(\"[Glimbra] Couldn't find callback id " + std::to_string(id) +
         " in window. This happens when the page is reloaded while a native operation is still running.\")";
}

TEST_F(BridgeTest, RoutesEveryBranchInOrder) {
  struct Case {
    std::string text;
    std::string url;
    Route route;
    std::vector<std::string> scripts;  // what the page receives
    std::size_t errors;                // lines on standard error
    std::size_t commands;              // calls reaching the dispatcher
  };
  const std::string app = "glimbra://app.localhost/home";
  const std::string no_scope =
      "\"no access scope is defined for window `main` and URL `https://evil.example/`\"";
  // Mouse messages are ignored silently. A missing, null or wrong key logs one line and dispatches
  // nothing, even from a foreign URL. __initialized is a page-load notice with no reply. A foreign
  // URL with the right key gets the no-scope text through callback 22. A plugin command gets
  // "plugin <name> not found", where the name stops at the first |; the doubled plugin: prefix
  // still names fs. The Window module's toggle answers null on callback 11.
  const std::vector<Case> cases = {
      {"__WEBVIEW_LEFT_MOUSE_DOWN__", app, Route::Ignored, {}, 0, 0},
      {"__WEBVIEW_MOUSE_MOVE__", app, Route::Ignored, {}, 0, 0},
      {message("process_image"), app, Route::Command, {success_script(11, "\"done process_image\"")}, 0, 1},
      {message("process_image", "", ""), app, Route::KeyMissing, {}, 1, 0},
      {message("process_image", "", "null"), app, Route::KeyMissing, {}, 1, 0},
      {message("process_image", "", "\"0123456789abcdefghiX\""), app, Route::KeyMismatch, {}, 1, 0},
      {message("process_image", "", "\"short\""), app, Route::KeyMismatch, {}, 1, 0},
      // The key is tested before the origin: a foreign document without it hears nothing.
      {message("process_image", "", ""), "https://evil.example/", Route::KeyMissing, {}, 1, 0},
      {message("__initialized", "\"url\":\"glimbra://app.localhost/\""), app, Route::PageLoad, {}, 0, 0},
      {message("process_image"), "https://evil.example/", Route::NoScope, {success_script(22, no_scope)}, 0, 0},
      {message("plugin:a|b"), "https://evil.example/", Route::NoScope, {success_script(22, no_scope)}, 0, 0},
      {message("plugin:a|b"), app, Route::Plugin, {success_script(22, "\"plugin a not found\"")}, 0, 0},
      {message("plugin:plugin:fs|read|x"), app, Route::Plugin, {success_script(22, "\"plugin fs not found\"")}, 0, 0},
      // __hostModule wins whatever cmd says.
      {message("process_image", "\"__hostModule\":\"Nothing\""), app, Route::BuiltIn,
       {success_script(22, "\"unknown built-in module: Nothing\"")}, 0, 0},
      {message("plugin:x", "\"__hostModule\":\"Window\",\"message\":{\"cmd\":\"manage\",\"data\":{\"cmd\":{\"type\":"
                           "\"__toggleMaximize\"}}}"),
       app, Route::BuiltIn, {success_script(11, "null")}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " from " + c.url);
    host.scripts.clear();
    host.errors.clear();
    calls.clear();
    host.url = c.url;
    // Every message comes from window 7. The route, the page's scripts, the error count and the
    // dispatched calls are all checked for each case.
    EXPECT_EQ(bridge.handle_message(7, c.text), c.route);
    EXPECT_EQ(host.scripts, c.scripts);
    EXPECT_EQ(host.errors.size(), c.errors);
    EXPECT_EQ(calls.size(), c.commands);
    // No error line may contain the run's key, whatever key the message carried.
    for (const std::string& line : host.errors) EXPECT_EQ(line.find(kKey), std::string::npos);
  }
}

TEST_F(BridgeTest, MessagesThatAreNotInvokePayloadsGetOnlyAConsoleError) {
  // Each text is not JSON, lacks cmd, callback or error, has one of the wrong type, or is
  // unterminated. Callbacks of -1, 1.5 and 2^64 show that ids must be non-negative integers within
  // 64 bits. A numeric key or an array __hostModule is a JSON error, not a key or module failure.
  const std::vector<std::string> texts = {
      "not json",
      "[1,2]",
      "{\"callback\":1,\"error\":2}",
      "{\"cmd\":\"x\",\"error\":2}",
      "{\"cmd\":\"x\",\"callback\":1}",
      "{\"cmd\":5,\"callback\":1,\"error\":2}",
      "{\"cmd\":\"x\",\"callback\":-1,\"error\":2}",
      "{\"cmd\":\"x\",\"callback\":1.5,\"error\":2}",
      "{\"cmd\":\"x\",\"callback\":18446744073709551616,\"error\":2}",
      "{\"cmd\":\"x\",\"callback\":1,\"error\":2,\"__HOST_INVOKE_KEY__\":5}",
      "{\"cmd\":\"x\",\"callback\":1,\"error\":2,\"__hostModule\":[]}",
      "{\"cmd\":\"x\",\n\"callback\":1,\"error\":2",
      // Numbers beyond the double range: the reader refuses them too.
      "{\"cmd\":\"process_image\",\"callback\":1,\"error\":2,\"quality\":-1e400}",
      "{\"cmd\":\"process_image\",\"callback\":1,\"error\":2,\n\"width\":1e400}",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    host.scripts.clear();
    EXPECT_EQ(bridge.handle_message(1, text), Route::JsonError);
    ASSERT_EQ(host.scripts.size(), 1u);
    EXPECT_TRUE(host.scripts[0].starts_with("console.error(\"JSON error: ")) << host.scripts[0];
    EXPECT_NE(host.scripts[0].find("line "), std::string::npos);
    EXPECT_NE(host.scripts[0].find("column "), std::string::npos);
    EXPECT_TRUE(host.errors.empty());
  }
  // None of the refused messages reached the command handler.
  EXPECT_TRUE(calls.empty());
  // Nesting deeper than the reader's limit is refused, also where the deep
  // value is followed by other keys (a growing object copies its values).
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string envelope = "{\"cmd\":\"x\",\"callback\":1,\"error\":2,\"a\":";
  host.scripts.clear();
  // 100000 levels are refused with the recursion fault even though another key follows the deep
  // value.
  EXPECT_EQ(bridge.handle_message(1, envelope + nested(100000) + ",\"b\":1}"), Route::JsonError);
  ASSERT_EQ(host.scripts.size(), 1u);
  EXPECT_NE(host.scripts[0].find("recursion limit exceeded at line 1, column "), std::string::npos) << host.scripts[0];
  // 127 levels inside the envelope object make exactly the limit, so the message reads and fails
  // only on its missing key. The brackets inside the string value "[\"[" add no depth.
  EXPECT_EQ(bridge.handle_message(1, envelope + nested(127) + ",\"b\":\"[\\\"[\"}"), Route::KeyMissing);
  // The position of a number out of range is where the reader stopped.
  host.scripts.clear();
  bridge.handle_message(1, "{\"cmd\":\"x\",\n\"width\":1e400,\"callback\":1,\"error\":2}");
  ASSERT_EQ(host.scripts.size(), 1u);
  EXPECT_NE(host.scripts[0].find("number overflow parsing '1e400' at line 2, column 13"), std::string::npos)
      << host.scripts[0];
}

// Every envelope member is removed from the arguments: cmd, callback, error, the key, and
// __hostModule, whose null value counts as absent. What remains keeps its order, with zeta before
// alpha. A callback of 4294967295 and an error id of 0 are both accepted.
TEST_F(BridgeTest, CommandCallKeepsTheArgumentsInOrderWithoutTheEnvelope) {
  const std::string text =
      "{\"cmd\":\"process_image\",\"callback\":4294967295,\"error\":0,\"zeta\":1,\"alpha\":{\"b\":2},"
      "\"__hostModule\":null,\"__HOST_INVOKE_KEY__\":\"" +
      std::string(kKey) + "\"}";
  EXPECT_EQ(bridge.handle_message(3, text), Route::Command);
  ASSERT_EQ(calls, std::vector<std::string>{"process_image"});
  EXPECT_EQ(last_arguments.dump(), "{\"zeta\":1,\"alpha\":{\"b\":2}}");
  EXPECT_EQ(host.scripts, std::vector<std::string>{success_script(4294967295u, "\"done process_image\"")});
  // The answer goes to window 3, the window the message came from.
  EXPECT_EQ(host.windows, std::vector<WindowHandle>{3});
}

// The poster notes "posted" before handing each answer task to the fake loop. The event order then
// shows that the second command starts only after the first command's answer has been posted.
TEST_F(BridgeTest, CommandsSentAtOnceRunOffTheLoopOneAfterTheOtherInOrder) {
  // The bridge as the window shell wires it: commands go to the command
  // thread, answers come back through the loop, which is this thread.
  std::mutex lock;
  std::vector<std::string> events;  // in the order they happened, on any thread
  const auto note = [&](std::string event) {
    std::lock_guard guard(lock);
    events.push_back(std::move(event));
  };
  testing::FakeLoop loop;
  // Every answer task passes through this poster, so the loop evaluates the script, not the
  // command thread.
  CommandThread commands([&, post = loop.poster()](LoopTask task) {
    note("posted");
    post(std::move(task));
  });
  // The bridge's own handler only submits the call, which lets handle_message return while the
  // command is still waiting on the other thread.
  bridge.set_command_handler([&](CommandCall call) { commands.submit(std::move(call)); });

  std::promise<void> release_first;
  std::shared_future<void> first_released = release_first.get_future().share();
  std::vector<std::thread::id> command_threads;
  commands.set_handler([&](CommandCall call) {
    const std::string name = call.arguments.at("name").get<std::string>();
    note("start " + name);
    command_threads.push_back(std::this_thread::get_id());
    // Bounded, so that a bridge that ran commands in place fails rather than hangs.
    if (name == "first") first_released.wait_for(std::chrono::seconds(20));
    call.answer(CommandAnswer::ok("done " + name));
  });

  // Both messages are routed and the loop is free again while the first
  // command is still running.
  EXPECT_EQ(bridge.handle_message(7, message("process_image", "\"name\":\"first\"")), Route::Command);
  EXPECT_EQ(bridge.handle_message(7, message("process_image", "\"name\":\"second\"")), Route::Command);
  // No answer has been evaluated yet: the tasks wait until the loop runs them.
  EXPECT_TRUE(host.scripts.empty());
  release_first.set_value();

  // Runs exactly the two posted tasks; each evaluates one success script for callback 11 in window
  // 7.
  ASSERT_EQ(loop.run(2), 2u);
  EXPECT_EQ(events, (std::vector<std::string>{"start first", "posted", "start second", "posted"}));
  EXPECT_EQ(host.scripts, (std::vector<std::string>{success_script(11, "\"done first\""),
                                                    success_script(11, "\"done second\"")}));
  EXPECT_EQ(host.windows, (std::vector<WindowHandle>{7, 7}));
  // Answers are evaluated on the loop thread, commands run on one other thread.
  EXPECT_EQ(host.threads, (std::vector<std::thread::id>(2, std::this_thread::get_id())));
  ASSERT_EQ(command_threads.size(), 2u);
  EXPECT_EQ(command_threads[0], command_threads[1]);
  EXPECT_NE(command_threads[0], std::this_thread::get_id());
  // Stops the command thread while the locals its handler captured still exist.
  commands.shut_down();
}

// An array or object longer than 10240 bytes is wrapped in JSON.parse('...'), while a string of
// any length is passed as it is.
TEST(AnswerScript, WrapsLongArraysAndObjectsInJsonParse) {
  const std::string short_array = "[" + std::string(10238, '1') + "]";  // exactly 10240 bytes
  EXPECT_EQ(answer_argument(short_array), short_array);
  const std::string long_array = "[" + std::string(10239, '1') + "]";
  EXPECT_EQ(answer_argument(long_array), "JSON.parse('" + long_array + "')");
  const std::string long_string = "\"" + std::string(20000, 'a') + "\"";
  EXPECT_EQ(answer_argument(long_string), long_string);
  const std::string quotes = "[\"it's \\\\ here\"," + std::string(10240, ' ') + "]";
  // Inside the single-quoted literal, each ' gets a backslash and each backslash is doubled.
  EXPECT_EQ(answer_argument(quotes), "JSON.parse('[\"it\\'s \\\\\\\\ here\"," + std::string(10240, ' ') + "]')");
  // The wrapped form is kept only within the limit.
  const std::size_t wrapped_size = long_array.size() + 14;
  EXPECT_EQ(answer_argument(long_array, wrapped_size), "JSON.parse('" + long_array + "')");
  EXPECT_EQ(answer_argument(long_array, wrapped_size - 1), long_array);
}

TEST(AnswerScript, KeepsErrorTextsWithQuotesAndBackslashes) {
  const std::string text = "Falha ao abrir a imagem: C:\\fotos\\\"a\".png";
  // The error text becomes one JSON string literal, with each backslash and double quote escaped
  // once.
  EXPECT_EQ(answer_script(9, Json(text)), success_script(9, "\"Falha ao abrir a imagem: C:\\\\fotos\\\\\\\"a\\\".png\""));
}

// Before any dialog, listing the folder is refused as outside the scope. A cancelled dialog
// answers null, and a chosen folder answers its path. After the grant, the same readDir lists the
// folder without recursion, and the subfolder appears with empty children.
TEST_F(BridgeTest, DialogGrantsTheChosenFolderToTheListing) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / "sub");
  testing::write_file(dir.file("a.png"), std::string("x"));
  const std::string folder = dir.path().string();
  const std::string read_dir_message =
      message("host", "\"__hostModule\":\"Fs\",\"message\":{\"cmd\":\"readDir\",\"path\":" + Json(folder).dump() +
                          ",\"options\":{\"recursive\":false}}");
  bridge.handle_message(1, read_dir_message);
  ASSERT_EQ(host.scripts.size(), 1u);
  EXPECT_EQ(host.scripts[0], success_script(22, Json("path not allowed on the configured scope: " + folder).dump()));

  const std::string dialog = message(
      "host", "\"__hostModule\":\"Dialog\",\"message\":{\"cmd\":\"openDialog\",\"options\":{\"directory\":true,"
              "\"multiple\":false}}");
  // dialog_answer is still nullopt here, so FakeHost reports a cancelled dialog.
  bridge.handle_message(1, dialog);  // cancelled
  EXPECT_EQ(host.scripts.back(), success_script(11, "null"));
  host.dialog_answer = folder;
  bridge.handle_message(1, dialog);
  EXPECT_EQ(host.scripts.back(), success_script(11, Json(folder).dump()));
  EXPECT_EQ(host.dialogs, 2);

  bridge.handle_message(1, read_dir_message);
  const std::string& script = host.scripts.back();
  EXPECT_TRUE(script.starts_with("typeof window[\"_11\"]")) << script;
  // Entry paths are the granted folder joined with "/" and the entry name.
  EXPECT_NE(script.find("{\"path\":" + Json(folder + "/a.png").dump() + ",\"name\":\"a.png\"}"), std::string::npos);
  EXPECT_NE(script.find("{\"path\":" + Json(folder + "/sub").dump() + ",\"name\":\"sub\",\"children\":[]}"),
            std::string::npos);
}

// A labelled operation names its window, and one without a label acts on the sender. The unknown
// type "fly" reaches no host operation and answers through the error callback, 22.
TEST_F(BridgeTest, WindowOperationsNameTheirWindow) {
  const auto manage = [&](const std::string& data) {
    return message("host", "\"__hostModule\":\"Window\",\"message\":{\"cmd\":\"manage\",\"data\":" + data + "}");
  };
  bridge.handle_message(1, manage("{\"label\":\"main\",\"cmd\":{\"type\":\"close\"}}"));
  bridge.handle_message(1, manage("{\"label\":\"main\",\"cmd\":{\"type\":\"minimize\"}}"));
  bridge.handle_message(1, manage("{\"cmd\":{\"type\":\"startDragging\"}}"));
  EXPECT_EQ(host.operations, (std::vector<std::string>{"main:close", "main:minimize", "<sender>:startDragging"}));
  bridge.handle_message(1, manage("{\"cmd\":{\"type\":\"fly\"}}"));
  EXPECT_EQ(host.operations.size(), 3u);
  EXPECT_TRUE(host.scripts.back().starts_with("typeof window[\"_22\"]"));
}

// The key appears once, as a constant declared before the ipc function, and the name
// __HOST_INVOKE_KEY_VALUE__ does not appear in the script at all.
TEST(PageScripts, TheKeyAppearsOnceAsAConstantOutsideTheBridgeFunction) {
  const std::string script = initialization_script(kKey);
  const std::string constant = "const __HOST_INVOKE_KEY__ = \"" + std::string(kKey) + "\";";
  const auto at = script.find(constant);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(script.find(kKey, at + constant.size()), std::string::npos);
  EXPECT_LT(at, script.find("const ipc = function"));
  EXPECT_EQ(script.find("__HOST_INVOKE_KEY_VALUE__"), std::string::npos);
  // Installed in order: channel, writer, bridge, invoke, drag region, page-load notice.
  EXPECT_LT(script.find("\"ipc\""), script.find("__HOST_POST_MESSAGE__"));
  EXPECT_LT(script.find("\"__HOST_INVOKE__\""), script.find("__initialized"));
}

}  // namespace
}  // namespace glimbra::shell
