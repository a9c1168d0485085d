// Application commands off the event loop. One thread takes the calls that
// the bridge hands over, strictly one at a time in the order they came, and
// runs the command handler on each; each answer is posted back to the loop
// and reaches the call's own responder there. The window therefore paints,
// moves and serves its page while a picture converts, and still no two
// commands run at once and answers come in the order the calls were made.
// Toolkit-free: the window layer gives the dispatch function.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "protocol/command.hpp"
#include "shell/loop_thread.hpp"

namespace glimbra::shell {

class CommandThread {
 public:
  // Runs on the command thread and answers the call before it returns (the
  // dispatcher does); the next call starts only after that.
  using Handler = std::function<void(protocol::CommandCall)>;

  explicit CommandThread(PostToLoop post);
  ~CommandThread();  // shut_down()
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  // Loop thread.
  void set_handler(Handler handler);

  // Loop thread. Queues the call behind the ones before it and returns at
  // once. Its answer reaches call.responder on the loop thread, through the
  // dispatch function; a call without a handler is refused there too.
  void submit(protocol::CommandCall call);

  // Loop thread, once the window has gone: the calls that have not started
  // are dropped, the one in progress is asked to stop (a folder run takes no
  // further file) and is waited for; its answer is no longer posted, and an
  // answer posted before but not yet run by the loop reaches no responder.
  // Waiting needs nothing of the loop, so the loop may have ended. Later
  // submits are dropped too.
  void shut_down();

 private:
  void run();
  void execute(const Handler& handler, protocol::CommandCall call, std::stop_token stop);
  void start_thread_locked();

  const PostToLoop post_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<protocol::CommandCall> queue_;
  Handler handler_;
  std::stop_source current_;
  // Cleared by shut_down; every posted answer holds it and checks it on the loop.
  const std::shared_ptr<std::atomic<bool>> answering_;
  bool stopping_ = false;
  bool started_ = false;
  std::thread thread_;
};

}  // namespace glimbra::shell
