#include "commands/dispatcher.hpp"
namespace glimbra::commands {
void dispatch_command(CommandCall call) { call.answer(CommandAnswer::error("not built")); }
void dispatch_command_once(CommandCall&& call) { dispatch_command(std::move(call)); }
}  // namespace glimbra::commands
