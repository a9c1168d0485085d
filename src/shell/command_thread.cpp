#include "shell/command_thread.hpp"

#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include "text/placeholders.hpp"

namespace glimbra::shell {

using protocol::CommandAnswer;
using protocol::CommandCall;
using protocol::CommandResponder;
using protocol::WindowHandle;

namespace {

// Stands in for the call's responder while the command runs: the first answer
// is posted to the loop, where the real responder takes it; a second answer
// of the same call, or any answer once the thread is shutting down, is dropped.
// An answer already posted when the thread shuts down may still be waiting in
// the loop (the window closed before the loop ran it); it then reaches
// nothing, as the responder may be gone with the window.
class PostingResponder final : public CommandResponder {
 public:
  PostingResponder(const PostToLoop& post, CommandResponder* target, std::mutex& lock, const bool& stopping,
                   std::shared_ptr<const std::atomic<bool>> answering)
      : post_(post), target_(target), lock_(lock), stopping_(stopping), answering_(std::move(answering)) {}

  void respond(WindowHandle window, std::uint64_t success_callback, std::uint64_t error_callback,
               CommandAnswer answer) override {
    if (answered_ || target_ == nullptr) return;
    answered_ = true;
    {
      std::lock_guard guard(lock_);
      if (stopping_) return;
    }
    post_(LoopTask([target = target_, answering = answering_, window, success_callback, error_callback,
                    answer = std::move(answer)]() mutable {
      // Read and acted on on the loop thread, where shut_down clears it.
      if (!answering->load()) return;
      target->respond(window, success_callback, error_callback, std::move(answer));
    }));
  }

  bool answered() const { return answered_; }

 private:
  const PostToLoop& post_;
  CommandResponder* const target_;
  std::mutex& lock_;
  const bool& stopping_;
  const std::shared_ptr<const std::atomic<bool>> answering_;
  bool answered_ = false;
};

}  // namespace

CommandThread::CommandThread(PostToLoop post)
    : post_(std::move(post)), answering_(std::make_shared<std::atomic<bool>>(true)) {}

CommandThread::~CommandThread() { shut_down(); }

void CommandThread::set_handler(Handler handler) {
  std::lock_guard guard(lock_);
  handler_ = std::move(handler);
}

void CommandThread::submit(CommandCall call) {
  std::unique_lock guard(lock_);
  if (stopping_) return;
  if (!started_) start_thread_locked();
  if (!thread_.joinable()) {
    // No thread could be had: the call runs here, as it would have on the
    // loop before, and its answer still goes through the loop.
    Handler handler = handler_;
    guard.unlock();
    execute(handler, std::move(call), {});
    return;
  }
  queue_.push_back(std::move(call));
  guard.unlock();
  wake_.notify_one();
}

void CommandThread::start_thread_locked() {
  started_ = true;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // thread_ stays empty; submit falls back to running calls in place.
  }
}

void CommandThread::shut_down() {
  std::thread thread;
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    answering_->store(false);
    queue_.clear();
    current_.request_stop();
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) thread.join();
}

void CommandThread::run() {
  std::unique_lock guard(lock_);
  for (;;) {
    wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    CommandCall call = std::move(queue_.front());
    queue_.pop_front();
    const Handler handler = handler_;
    current_ = std::stop_source();
    const std::stop_token stop = current_.get_token();
    guard.unlock();
    execute(handler, std::move(call), stop);
    guard.lock();
  }
}

void CommandThread::execute(const Handler& handler, CommandCall call, std::stop_token stop) {
  PostingResponder responder(post_, call.responder, lock_, stopping_, answering_);
  call.responder = &responder;
  call.stop = std::move(stop);
  if (!handler) {
    call.answer(CommandAnswer::error(text::fill_placeholders(protocol::kCommandNotFound, {call.name})));
    return;
  }
  // The refusal below needs the name and the callbacks once the handler has
  // taken the call; copying the name is inside the try, since even that can
  // run out of memory.
  const WindowHandle window = call.window;
  const std::uint64_t success_callback = call.success_callback;
  const std::uint64_t error_callback = call.error_callback;
  std::string name;
  try {
    name = call.name;
    handler(std::move(call));
  } catch (...) {
    // A command lets nothing escape; should one, the page still hears of it
    // and the thread goes on with the next call.
    if (!responder.answered()) {
      try {
        responder.respond(window, success_callback, error_callback,
                          CommandAnswer::error(text::fill_placeholders(protocol::kCommandFailed, {name})));
      } catch (...) {
        // No memory even for the refusal: the call stays pending, the thread lives on.
      }
    }
  }
}

}  // namespace glimbra::shell
