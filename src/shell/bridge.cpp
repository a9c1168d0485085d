/*
 * Turns each text message a page posts into an action and answers it by running script in that
 * window. handle_message reads the message with parse_invoke_payload, checks its invoke key
 * against the one given at construction, then routes it: to the page-load hook, to a refusal for
 * pages outside the app origin, to the shell's own modules, to a refusal for plugin commands, or
 * to the command handler. Answers go through respond, which picks the success or error callback id
 * and builds the script with answer_script.
 */
#include "shell/bridge.hpp"

#include <algorithm>

#include "protocol/json_text.hpp"
#include "shell/app_origin.hpp"
#include "shell/invoke_key.hpp"
#include "shell/shell_texts.hpp"
#include "text/placeholders.hpp"

namespace glimbra::shell {

namespace {

constexpr std::string_view kMouseDown = "__WEBVIEW_LEFT_MOUSE_DOWN__";
constexpr std::string_view kMouseMove = "__WEBVIEW_MOUSE_MOVE__";

// Gives compact output in which invalid UTF-8 inside strings is replaced rather than raising an
// error.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::optional<std::uint64_t> as_unsigned(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // A nonnegative signed integer counts too, so 5 is accepted, while -1 and a float such as 5.0
  // are refused.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

}  // namespace

std::variant<InvokePayload, std::string> parse_invoke_payload(std::string_view text) {
  auto read = protocol::read_json_text(text);
  if (auto* fault = std::get_if<protocol::JsonTextFault>(&read)) return std::move(fault->description);
  Json& message = std::get<Json>(read);
  // Where the reader stood when it found a structural fault: the end of the text.
  const std::string at = protocol::line_and_column_at_end(text);
  if (!message.is_object()) return "invalid type: expected an object" + at;
  InvokePayload payload;
  const auto field = [&](std::string_view name) { return protocol::find_member(message, name); };
  const Json* cmd = field("cmd");
  if (cmd == nullptr) return "missing field `cmd`" + at;
  if (!cmd->is_string()) return "invalid type for field `cmd`: expected a string" + at;
  payload.cmd = cmd->get<std::string>();
  // Both ids are required and must be nonnegative integers; the first fault found is returned at
  // once.
  for (const auto& [name, target] : {std::pair{"callback", &payload.callback}, std::pair{"error", &payload.error}}) {
    const Json* id = field(name);
    if (id == nullptr) return std::string("missing field `") + name + "`" + at;
    const auto value = as_unsigned(*id);
    if (!value) return std::string("invalid type for field `") + name + "`: expected an unsigned integer" + at;
    *target = *value;
  }
  for (const auto& [name, target] :
       {std::pair{"__hostModule", &payload.host_module}, std::pair{"__HOST_INVOKE_KEY__", &payload.invoke_key}}) {
    const Json* value = field(name);
    // These two are optional: absent or null leaves them empty, so a null key reaches
    // handle_message as a missing key.
    if (value == nullptr || value->is_null()) continue;
    if (!value->is_string()) return std::string("invalid type for field `") + name + "`: expected a string" + at;
    *target = value->get<std::string>();
  }
  // Every remaining member is passed on as the command's arguments.
  payload.arguments =
      protocol::members_except(message, {"cmd", "callback", "error", "__hostModule", "__HOST_INVOKE_KEY__"});
  return payload;
}

std::string answer_argument(const std::string& json_text, std::size_t max_wrapped) {
  // Short texts, and anything that is not an array or an object, pass through as they are. A
  // longer text of n characters with e quotes and backslashes wraps to 14 + n + e characters,
  // unless that exceeds max_wrapped.
  if (json_text.size() <= kWrapThreshold || (json_text.front() != '[' && json_text.front() != '{')) return json_text;
  const std::size_t escapes = static_cast<std::size_t>(
      std::count_if(json_text.begin(), json_text.end(), [](char c) { return c == '\'' || c == '\\'; }));
  constexpr std::string_view kOpen = "JSON.parse('";
  constexpr std::string_view kClose = "')";
  const std::size_t wrapped_size = kOpen.size() + json_text.size() + escapes + kClose.size();
  if (wrapped_size > max_wrapped) return json_text;
  std::string out;
  out.reserve(wrapped_size);
  out.append(kOpen);
  for (char c : json_text) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.append(kClose);
  return out;
}

std::string answer_script(std::uint64_t callback_id, const Json& value) {
  // The script calls window["_<id>"] when that is a function and otherwise logs a warning naming
  // the id; the warning is dumped as JSON so that it lands as a quoted string.
  const std::string property = "window[\"_" + std::to_string(callback_id) + "\"]";
  const std::string warning = text::fill_placeholders(texts::kMissingCallback, {std::to_string(callback_id)});
  return "typeof " + property + " === \"function\" ? " + property + "(" + answer_argument(dump(value)) +
         ") : console.warn(" + dump(Json(warning)) + ")";
}

std::string json_error_script(std::string_view description) {
  return "console.error(" + dump(Json(std::string(texts::kJsonError) + std::string(description))) + ")";
}

std::string plugin_refusal(std::string_view cmd) {
  std::string name(cmd);
  constexpr std::string_view kPrefix = "plugin:";
  // Every "plugin:" is removed and the name ends at the first '|', so "plugin:fs|read" is reported
  // as "fs".
  for (auto at = name.find(kPrefix); at != std::string::npos; at = name.find(kPrefix, at)) name.erase(at, kPrefix.size());
  name.erase(std::min(name.find('|'), name.size()));
  return text::fill_placeholders(texts::kPluginNotFound, {name});
}

Bridge::Bridge(BridgeHost& host, std::string invoke_key) : host_(host), invoke_key_(std::move(invoke_key)) {}

Route Bridge::handle_message(WindowHandle window, std::string_view text) {
  // Mouse notices posted as bare strings are dropped before any reading.
  if (text == kMouseDown || text == kMouseMove) return Route::Ignored;

  auto parsed = parse_invoke_payload(text);
  if (auto* description = std::get_if<std::string>(&parsed)) {
    host_.evaluate_script(window, json_error_script(*description));
    return Route::JsonError;
  }
  InvokePayload payload = std::move(std::get<InvokePayload>(parsed));

  // The key is checked before anything else, even the page-load notice. A missing or mismatched
  // key is only logged, and the page gets no answer.
  if (!payload.invoke_key) {
    host_.log_error(texts::kKeyMissing);
    return Route::KeyMissing;
  }
  if (!constant_time_equal(*payload.invoke_key, invoke_key_)) {
    host_.log_error(texts::kKeyMismatch);
    return Route::KeyMismatch;
  }

  // The page-load notice passes its url to the hook when a hook is set and the url is a text; it
  // is never answered.
  if (payload.cmd == "__initialized") {
    const Json* url = protocol::find_member(payload.arguments, "url");
    if (page_load_hook_ && url != nullptr && url->is_string()) {
      page_load_hook_(window, url->get<std::string>());
    }
    return Route::PageLoad;
  }

  // Only a document with the app origin may reach modules or commands; any other page gets an
  // error answer naming the window and its document.
  const std::string document = host_.document_url(window);
  if (!is_app_origin(document)) {
    const std::string text = text::fill_placeholders(texts::kNoScope, {host_.window_label(window), document});
    respond(window, payload.callback, payload.error, CommandAnswer::error(text));
    return Route::NoScope;
  }

  // A message carrying __hostModule goes to the shell's modules, whatever its cmd.
  if (payload.host_module) {
    handle_builtin(window, std::move(payload));
    return Route::BuiltIn;
  }

  if (payload.cmd.starts_with("plugin:")) {
    respond(window, payload.callback, payload.error, CommandAnswer::error(plugin_refusal(payload.cmd)));
    return Route::Plugin;
  }

  CommandCall call;
  call.name = std::move(payload.cmd);
  call.arguments = std::move(payload.arguments);
  call.window = window;
  call.success_callback = payload.callback;
  call.error_callback = payload.error;
  call.responder = this;
  // This bridge is the call's responder. With no handler set, the page is told the command was not
  // found.
  if (command_handler_) {
    command_handler_(std::move(call));
  } else {
    call.answer(CommandAnswer::error(text::fill_placeholders(protocol::kCommandNotFound, {call.name})));
  }
  return Route::Command;
}

void Bridge::respond(WindowHandle window, std::uint64_t success_callback, std::uint64_t error_callback,
                     CommandAnswer answer) {
  // The answer's success flag picks which of the page's two callbacks runs.
  const std::uint64_t id = answer.success ? success_callback : error_callback;
  host_.evaluate_script(window, answer_script(id, answer.value));
}

}  // namespace glimbra::shell
