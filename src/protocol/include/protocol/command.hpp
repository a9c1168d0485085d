// What one command message becomes on its way from a page to the handler of
// application commands and back: the call, its answer, and who delivers the
// answer. The shell makes calls and delivers answers; the commands read calls
// and answer them. Neither side sees the other, only this.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace glimbra::protocol {

// The argument object keeps the message's key order.
using Json = nlohmann::ordered_json;

// The member `key` of `object`, or nothing when there is none or `object` is
// not an object at all: messages come from page script and may be any shape.
inline const Json* find_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

// The calling window, opaque to the commands; the shell gives it meaning.
using WindowHandle = std::uintptr_t;

// Answers that any handler of calls may give, whichever side it lies on.
// "{}" is the command's name (text::fill_placeholders).
inline constexpr std::string_view kCommandNotFound = "command {} not found";
// A handler that failed without answering (it threw, or ran out of memory).
inline constexpr std::string_view kCommandFailed = "command `{}` failed";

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

}  // namespace glimbra::protocol
