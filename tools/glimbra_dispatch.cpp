// Development harness for the command interface: one command message per
// line on standard input ({"cmd": "process_image", "width": 568, ...}), each
// handed to the dispatcher as the shell hands it, each answer printed as one
// line {"ok": true|false, "value": ...}. Integration tests and benchmarks
// drive the commands through it.
#include <iostream>
#include <string>

#include "commands/dispatcher.hpp"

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
    Json message;
    try {
      message = Json::parse(line);
    } catch (const Json::parse_error& error) {
      print_answer(false, std::string("JSON error: ") + error.what());
      continue;
    }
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
    for (auto it = message.begin(); it != message.end(); ++it) {
      if (it.key() != "cmd") call.arguments[it.key()] = it.value();
    }
    glimbra::commands::dispatch_command(std::move(call));
  }
  return 0;
}
