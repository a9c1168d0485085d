// An event loop for tests of cross-thread work: tasks posted from any thread
// wait in a queue until the test thread, playing the loop thread, runs them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "shell/loop_thread.hpp"

namespace glimbra::testing {

class FakeLoop {
 public:
  shell::PostToLoop poster() {
    return [this](shell::LoopTask task) {
      {
        std::lock_guard guard(lock_);
        tasks_.push_back(std::move(task));
        ++posted_;
      }
      posted_signal_.notify_all();
    };
  }

  // Runs posted tasks, in order, until `count` have run on this thread or no
  // task has come for a long while; gives how many ran.
  std::size_t run(std::size_t count) {
    std::size_t ran = 0;
    while (ran < count) {
      std::unique_lock guard(lock_);
      if (!posted_signal_.wait_for(guard, std::chrono::seconds(30), [&] { return !tasks_.empty(); })) break;
      shell::LoopTask task = std::move(tasks_.front());
      tasks_.pop_front();
      guard.unlock();
      task.run_on_loop_thread();
      ++ran;
    }
    return ran;
  }

  // Waits, without running anything, until `count` tasks have been posted in
  // all or a long while has passed.
  bool wait_posted(std::size_t count) {
    std::unique_lock guard(lock_);
    return posted_signal_.wait_for(guard, std::chrono::seconds(30), [&] { return posted_ >= count; });
  }

  std::size_t posted() {
    std::lock_guard guard(lock_);
    return posted_;
  }

 private:
  std::mutex lock_;
  std::condition_variable posted_signal_;
  std::deque<shell::LoopTask> tasks_;
  std::size_t posted_ = 0;
};

}  // namespace glimbra::testing
