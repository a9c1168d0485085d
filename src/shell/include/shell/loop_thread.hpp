// The event loop's thread and the work that must run on it. The window, the
// web view, the page's answers and the bridge's routing all live on that one
// thread; another thread reaches it only by posting a LoopTask through the
// window layer's one dispatch function, a PostToLoop.
#pragma once

#include <functional>
#include <utility>

namespace glimbra::shell {

// Work that must run on the event-loop thread, once.
class LoopTask {
 public:
  explicit LoopTask(std::function<void()> work) : work_(std::move(work)) {}

  // Called by the event loop only, on its own thread.
  void run_on_loop_thread() {
    if (auto work = std::exchange(work_, nullptr)) work();
  }

 private:
  std::function<void()> work_;
};

// Hands a task to the event loop. Callable from any thread. The task is
// always queued, never run in place (not even on the loop thread, nor when the
// loop is not turning), and tasks run in the order they were posted. A task
// posted after the loop has ended never runs.
using PostToLoop = std::function<void(LoopTask)>;

}  // namespace glimbra::shell
