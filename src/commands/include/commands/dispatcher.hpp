// The handler for application commands: matches the command name, reads the
// argument record in its order, runs the command and answers exactly once.
#pragma once

#include "protocol/command.hpp"

namespace glimbra::commands {

void dispatch_command(protocol::CommandCall call);
// For callers that consume the handler with the call; behaves as dispatch_command.
void dispatch_command_once(protocol::CommandCall&& call);

}  // namespace glimbra::commands
