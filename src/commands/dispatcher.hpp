// The handler for application commands: matches the command name, reads the
// argument record in its order, runs the command and answers exactly once.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

namespace glimbra::commands {

// The argument object keeps the message's key order.
using Json = nlohmann::ordered_json;

// The calling window, opaque to the commands; the shell gives it meaning.
using WindowHandle = std::uintptr_t;

struct CommandAnswer {
  bool success = false;
  Json value;

  static CommandAnswer ok(Json value) { return {true, std::move(value)}; }
  static CommandAnswer error(Json value) { return {false, std::move(value)}; }
};

// Implemented by the window shell (and by tests): delivers an answer to the
// page of `window` through the callback id that the outcome selects.
class CommandResponder {
 public:
  virtual ~CommandResponder() = default;
  virtual void respond(WindowHandle window, std::uint64_t success_callback, std::uint64_t error_callback,
                       CommandAnswer answer) = 0;
};

struct CommandCall {
  std::string name;
  Json arguments = Json::object();
  WindowHandle window = 0;
  std::uint64_t success_callback = 0;
  std::uint64_t error_callback = 0;
  CommandResponder* responder = nullptr;  // not owned; outlives the call
  // Asked to stop when the window has gone: a folder run then takes no
  // further file. A conversion already begun always finishes.
  std::stop_token stop;

  void answer(CommandAnswer answer) const {
    if (responder != nullptr) responder->respond(window, success_callback, error_callback, std::move(answer));
  }
};

void dispatch_command(CommandCall call);
// For callers that consume the handler with the call; behaves as dispatch_command.
void dispatch_command_once(CommandCall&& call);

}  // namespace glimbra::commands
