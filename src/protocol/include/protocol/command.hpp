// What one command message becomes on its way from a page to the handler of
// application commands and back: the call, its answer, and who delivers the
// answer. The shell makes calls and delivers answers; the commands read calls
// and answer them. Neither side sees the other, only this.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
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

// The members of `object` other than those named in `left_out`, in their
// order, their values moved out of `object`. The keys of an object are
// unique, so the members go straight into the new object's vector: its own
// insertion looks for the key among all the members before it, which is
// quadratic in a message of many keys.
inline Json members_except(Json& object, std::initializer_list<std::string_view> left_out) {
  Json::object_t kept;
  if (!object.is_object()) return Json(std::move(kept));
  auto& members = object.get_ref<Json::object_t&>();
  kept.reserve(members.size());
  for (auto& [key, value] : members) {
    if (std::find(left_out.begin(), left_out.end(), key) == left_out.end()) kept.emplace_back(key, std::move(value));
  }
  return Json(std::move(kept));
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
