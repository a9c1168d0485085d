// Development harness for the command interface: one command message per
// line on standard input ({"cmd": "process_image", "width": 568, ...}), each
// handed to the dispatcher as the shell hands it, each answer printed as one
// line {"ok": true|false, "value": ...}. Integration tests and benchmarks
// drive the commands through it.
#include <iostream>
#include <string>

#include "commands/dispatcher.hpp"
#include "commands/json_text.hpp"

namespace {

using glimbra::commands::CommandAnswer;
using glimbra::commands::Json;

void print_answer(bool ok, const Json& value) {
  Json line = Json::object();
  line["ok"] = ok;
  line["value"] = value;
  std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
}

class PrintingResponder final : public glimbra::commands::CommandResponder {
 public:
  void respond(glimbra::commands::WindowHandle, std::uint64_t, std::uint64_t, CommandAnswer answer) override {
    print_answer(answer.success, answer.value);
  }
};

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  PrintingResponder responder;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto read = glimbra::commands::read_json_text(line);
    if (auto* fault = std::get_if<glimbra::commands::JsonTextFault>(&read)) {
      print_answer(false, "JSON error: " + fault->description);
      continue;
    }
    Json& message = std::get<Json>(read);
    if (!message.is_object()) {
      print_answer(false, "JSON error: the line is not a JSON object");
      continue;
    }
    const auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) {
      print_answer(false, "JSON error: missing field `cmd`");
      continue;
    }
    glimbra::commands::CommandCall call;
    call.name = cmd->get<std::string>();
    call.responder = &responder;
    // Moved, not copied: a copy walks the whole value, level by level.
    for (auto& [key, value] : message.items()) {
      if (key != "cmd") call.arguments[key] = std::move(value);
    }
    glimbra::commands::dispatch_command(std::move(call));
  }
  return 0;
}
