// The desktop window shell as the program sees it: create it (drawing the
// invoke key), set the command handler, run. The toolkit stays behind this
// header; src/shell/gtk/ implements it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "shell/app_context.hpp"
#include "shell/bridge.hpp"

namespace glimbra::shell {

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  // Nothing when the random source fails.
  static std::unique_ptr<WindowShell> create();

  // The handler runs on the shell's one command thread, never on the event
  // loop's: one call at a time, in the order the page sent them. Its answers
  // are evaluated in the page on the loop thread.
  virtual void set_command_handler(Bridge::CommandHandler handler) = 0;

  // Opens the window and turns the event loop on the calling thread until the
  // window has been closed (nothing returned), or gives the cause of a failed
  // start, before any window is shown. SIGTERM, SIGINT and SIGHUP close the
  // window as its close button does; the command in progress then finishes
  // before run returns, and no further one starts.
  virtual std::optional<std::string> run(const AppContext& context) = 0;
};

}  // namespace glimbra::shell
