#pragma once

#include <string>
#include <string_view>

namespace glimbra::shell {

// The one script installed at document start: the channel, the writer, the
// bridge with `invoke_key` as a string constant, the shell's invoke, the drag
// region and the page-load notice, in that order.
std::string initialization_script(std::string_view invoke_key);

}  // namespace glimbra::shell
