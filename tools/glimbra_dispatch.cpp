// Development harness for the command interface: one command message per
// line on standard input ({"cmd": "process_image", "width": 568, ...}), each
// handed to the dispatcher as the shell hands it, each answer printed as one
// line {"ok": true|false, "value": ...}. Integration tests and benchmarks
// drive the commands through it.
#include <iostream>
#include <limits>
#include <new>
#include <string>

#include "commands/dispatcher.hpp"
#include "protocol/json_text.hpp"
#include "text/placeholders.hpp"

namespace {

using glimbra::protocol::CommandAnswer;
using glimbra::protocol::Json;

void print_answer(bool ok, const Json& value) {
  Json line = Json::object();
  line["ok"] = ok;
  line["value"] = value;
  std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
}

class PrintingResponder final : public glimbra::protocol::CommandResponder {
 public:
  void respond(glimbra::protocol::WindowHandle, std::uint64_t, std::uint64_t, CommandAnswer answer) override {
    answered_ = true;
    print_answer(answer.success, answer.value);
  }
  bool answered() const { return answered_; }
  void reset() { answered_ = false; }

 private:
  bool answered_ = false;
};

// One line, one answer.
void answer_line(const std::string& line, PrintingResponder& responder) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  auto read = glimbra::protocol::read_json_text(line);
  if (auto* fault = std::get_if<glimbra::protocol::JsonTextFault>(&read)) {
    print_answer(false, "JSON error: " + fault->description);
    return;
  }
  Json& message = std::get<Json>(read);
  if (!message.is_object()) {
    print_answer(false, "JSON error: the line is not a JSON object");
    return;
  }
  const Json* cmd = glimbra::protocol::find_member(message, "cmd");
  if (cmd == nullptr || !cmd->is_string()) {
    print_answer(false, "JSON error: missing field `cmd`");
    return;
  }
  glimbra::protocol::CommandCall call;
  call.name = cmd->get<std::string>();
  call.responder = &responder;
  // Moved, not copied: a copy walks the whole value, level by level.
  call.arguments = glimbra::protocol::members_except(message, {"cmd"});
  // The dispatcher answers every refusal itself, but copying a huge
  // argument or building a long answer can still run out of memory; the
  // line gets the answer the window would give and the next lines go on.
  const std::string name = call.name;
  try {
    glimbra::commands::dispatch_command(std::move(call));
  } catch (...) {
    if (!responder.answered()) {
      print_answer(false, glimbra::text::fill_placeholders(glimbra::protocol::kCommandFailed, {name}));
    }
  }
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  PrintingResponder responder;
  for (;;) {
    std::string line;
    std::getline(std::cin, line);
    if (std::cin.bad()) {
      // A line too long to hold: it is passed over, and the next one is read.
      line = std::string();
      std::cin.clear();
      std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      print_answer(false, "JSON error: the line is too long to be read");
      continue;
    }
    if (std::cin.fail()) break;
    responder.reset();
    try {
      answer_line(line, responder);
    } catch (const std::bad_alloc&) {
      // Reading the text as JSON took more memory than there was.
      if (!responder.answered()) print_answer(false, "JSON error: the line is too large to be read");
    }
  }
  return 0;
}
