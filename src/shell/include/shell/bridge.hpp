// The native end of the command bridge: reads each posted message, tests and
// routes it, and turns every answer into the script that settles the page's
// call. Toolkit-free; the window layer implements BridgeHost.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/command.hpp"
#include "shell/fs_scope.hpp"

namespace glimbra::shell {

using protocol::CommandAnswer;
using protocol::CommandCall;
using protocol::Json;
using protocol::WindowHandle;

// What the window layer gives the bridge. Every member is called on the
// event-loop thread only.
class BridgeHost {
 public:
  virtual ~BridgeHost() = default;
  // Runs `script` in the top-level document of `window`; nothing when the
  // window is gone.
  virtual void evaluate_script(WindowHandle window, std::string script) = 0;
  virtual std::string document_url(WindowHandle window) = 0;
  virtual std::string window_label(WindowHandle window) = 0;
  virtual void log_error(std::string_view line) = 0;
  // The modal folder chooser; `done` gets the chosen folder or nothing.
  virtual void pick_folder(WindowHandle window, std::function<void(std::optional<std::string>)> done) = 0;
  // One window operation ("close", "minimize", "startDragging",
  // "__toggleMaximize") on the window `label`, or on `sender` without one.
  // Nothing on success, else the error text.
  virtual std::optional<std::string> manage_window(WindowHandle sender, const std::optional<std::string>& label,
                                                   std::string_view operation) = 0;
};

struct InvokePayload {
  std::string cmd;
  std::uint64_t callback = 0;
  std::uint64_t error = 0;
  std::optional<std::string> host_module;
  std::optional<std::string> invoke_key;
  Json arguments = Json::object();
};

// The message as the shell reads it, or the "JSON error: …" description.
std::variant<InvokePayload, std::string> parse_invoke_payload(std::string_view text);

// How a message was routed; the value handle_message returns, for tests and logs.
enum class Route {
  Ignored,      // the edge-handling mouse texts
  JsonError,    // console error only
  KeyMissing,   // dropped, line on standard error
  KeyMismatch,  // dropped, line on standard error
  PageLoad,     // page-load hooks, never answered
  NoScope,      // error answer: document outside the app origin
  BuiltIn,      // the shell's own modules
  Plugin,       // error answer: no plug-ins
  Command,      // handed to the command handler
};

inline constexpr std::size_t kWrapThreshold = 10240;
inline constexpr std::size_t kMaxWrappedLength = 1073741821;

// The argument of the answer script: the JSON text, or JSON.parse('…') for a
// long array or object (parsing a string is faster than evaluating a literal).
std::string answer_argument(const std::string& json_text, std::size_t max_wrapped = kMaxWrappedLength);

// The script that calls window["_<id>"] with the value, or warns that the
// callback is gone.
std::string answer_script(std::uint64_t callback_id, const Json& value);

// The console.error script for a message that is not an InvokePayload.
std::string json_error_script(std::string_view description);

// "plugin {} not found" for a "plugin:" command name.
std::string plugin_refusal(std::string_view cmd);

// Lives on the event-loop thread: every member is called there.
class Bridge final : public protocol::CommandResponder {
 public:
  // Called on the loop thread with each application command. It may hand the
  // call on to another thread (the shell's CommandThread does); the answer
  // must then come back to respond() on the loop thread.
  using CommandHandler = std::function<void(CommandCall)>;
  using PageLoadHook = std::function<void(WindowHandle, const std::string& url)>;

  Bridge(BridgeHost& host, std::string invoke_key);

  const std::string& invoke_key() const { return invoke_key_; }
  void set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
  void set_page_load_hook(PageLoadHook hook) { page_load_hook_ = std::move(hook); }
  FsScope& scope() { return scope_; }

  // One posted text from `window`, on the loop thread.
  Route handle_message(WindowHandle window, std::string_view text);

  // Loop thread: evaluates the answer script in the page of `window`.
  void respond(WindowHandle window, std::uint64_t success_callback, std::uint64_t error_callback,
               CommandAnswer answer) override;

 private:
  void handle_builtin(WindowHandle window, InvokePayload payload);

  BridgeHost& host_;
  const std::string invoke_key_;
  CommandHandler command_handler_;
  PageLoadHook page_load_hook_;
  FsScope scope_;
};

}  // namespace glimbra::shell
