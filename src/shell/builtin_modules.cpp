// The shell's own modules that page script reaches with `__hostModule`:
// "Dialog" (the folder chooser), "Fs" (the directory listing) and "Window"
// (close, minimise, dragging). Each request gets exactly one answer, apart
// from the dialog's, which comes when the user has chosen.
#include <array>

#include "shell/bridge.hpp"
#include "shell/shell_texts.hpp"

namespace glimbra::shell {

namespace {

using protocol::find_member;

// Only a JSON true counts; a missing member, false, or the string "true" all read as false.
bool is_true(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

// The text is kBadModuleRequest, then the module name, then ": " and the reason.
CommandAnswer bad_request(std::string_view module, std::string_view why) {
  return CommandAnswer::error(std::string(texts::kBadModuleRequest) + std::string(module) + ": " + std::string(why));
}

}  // namespace

// ok_id and error_id are copies, so the folder chooser's callback can capture them by value and
// answer after this function has returned.
void Bridge::handle_builtin(WindowHandle window, InvokePayload payload) {
  const std::string& module = *payload.host_module;
  const std::uint64_t ok_id = payload.callback;
  const std::uint64_t error_id = payload.error;
  const auto answer = [&](CommandAnswer a) { respond(window, ok_id, error_id, std::move(a)); };

  // A module's own command sits at arguments.message.cmd. If it is missing or not a text, a known
  // module gets a bad-request answer and any other module an unknown-module answer.
  const Json* message = find_member(payload.arguments, "message");
  const Json* cmd = message != nullptr ? find_member(*message, "cmd") : nullptr;
  if (cmd == nullptr || !cmd->is_string()) {
    if (module != "Dialog" && module != "Fs" && module != "Window") {
      answer(CommandAnswer::error(std::string(texts::kUnknownModule) + module));
    } else {
      answer(bad_request(module, "missing `cmd`"));
    }
    return;
  }
  const std::string request = cmd->get<std::string>();

  if (module == "Dialog") {
    if (request != "openDialog") return answer(bad_request(module, "unknown command " + request));
    const Json* options = find_member(*message, "options");
    // The pages only ever choose one folder.
    if (!is_true(options != nullptr ? find_member(*options, "directory") : nullptr) ||
        is_true(options != nullptr ? find_member(*options, "multiple") : nullptr)) {
      return answer(bad_request(module, "only a single folder can be chosen"));
    }
    // The answer is deferred until the chooser closes: null for a cancelled choice, and otherwise
    // the folder, which is first allowed in scope_, the scope later handed to read_dir.
    host_.pick_folder(window, [this, window, ok_id, error_id](std::optional<std::string> folder) {
      if (!folder) return respond(window, ok_id, error_id, CommandAnswer::ok(nullptr));
      scope_.allow_directory(*folder);
      respond(window, ok_id, error_id, CommandAnswer::ok(*folder));
    });
    return;
  }

  if (module == "Fs") {
    if (request != "readDir") return answer(bad_request(module, "unknown command " + request));
    const Json* path = find_member(*message, "path");
    if (path == nullptr || !path->is_string()) return answer(bad_request(module, "`path` must be a text"));
    const Json* options = find_member(*message, "options");
    // Only flat listings without a base directory are offered: a recursive flag of true, or a dir
    // that is not null, is refused before anything is read.
    if (is_true(options != nullptr ? find_member(*options, "recursive") : nullptr)) {
      return answer(bad_request(module, "recursive listings are not offered"));
    }
    const Json* dir = options != nullptr ? find_member(*options, "dir") : nullptr;
    if (dir != nullptr && !dir->is_null()) {
      return answer(bad_request(module, "base directories are not offered"));
    }
    // read_dir gives either the listing as JSON or a ReadDirError, whose text becomes the error
    // answer.
    auto listing = read_dir(scope_, path->get<std::string>());
    if (auto* error = std::get_if<ReadDirError>(&listing)) return answer(CommandAnswer::error(error->text));
    return answer(CommandAnswer::ok(std::move(std::get<Json>(listing))));
  }

  if (module == "Window") {
    if (request != "manage") return answer(bad_request(module, "unknown command " + request));
    const Json* data = find_member(*message, "data");
    const Json* operation = data != nullptr ? find_member(*data, "cmd") : nullptr;
    const Json* type = operation != nullptr ? find_member(*operation, "type") : nullptr;
    if (type == nullptr || !type->is_string()) return answer(bad_request(module, "missing `data.cmd.type`"));
    // The operation name must match one of these exactly. The optional data.label is passed to the
    // host only when it is a text, and any error text the host returns becomes the error answer.
    static constexpr std::array<std::string_view, 4> kOperations = {"close", "minimize", "startDragging",
                                                                    "__toggleMaximize"};
    const std::string name = type->get<std::string>();
    if (std::find(kOperations.begin(), kOperations.end(), name) == kOperations.end()) {
      return answer(bad_request(module, "unknown window operation " + name));
    }
    std::optional<std::string> label;
    if (const Json* l = find_member(*data, "label"); l != nullptr && l->is_string()) label = l->get<std::string>();
    if (auto error = host_.manage_window(window, label, name)) return answer(CommandAnswer::error(*error));
    return answer(CommandAnswer::ok(nullptr));
  }

  // Reached only for a module other than the three handled above, when its cmd is a text.
  answer(CommandAnswer::error(std::string(texts::kUnknownModule) + module));
}

}  // namespace glimbra::shell
