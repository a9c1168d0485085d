#include "commands/worker_pool.hpp"

#include <sched.h>

#include <condition_variable>
#include <cstdint>
#include <system_error>
#include <thread>

namespace glimbra::commands {

namespace {
// The pool whose worker the current thread is, if any.
thread_local const WorkerPool* current_pool = nullptr;
}  // namespace

struct WorkerPool::State {
  std::vector<std::thread> threads;

  std::mutex run_turn;  // one run at a time

  std::mutex lock;  // guards everything below
  std::condition_variable wake;
  std::condition_variable finished;
  const std::function<void(unsigned)>* job = nullptr;
  std::uint64_t generation = 0;  // counts runs, so a worker starts each job once
  unsigned running = 0;
  bool stopping = false;
  bool failed = false;  // a job of the current run threw
};

WorkerPool::WorkerPool(unsigned worker_count) : state_(std::make_unique<State>()) {
  if (worker_count == 0) worker_count = 1;
  state_->threads.reserve(worker_count);
  for (unsigned i = 0; i < worker_count; ++i) {
    try {
      state_->threads.emplace_back([this, i] { worker_main(i); });
    } catch (const std::system_error&) {
      break;  // keep the workers already started
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard guard(state_->lock);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  for (auto& thread : state_->threads) thread.join();
}

unsigned WorkerPool::worker_count() const noexcept {
  return state_->threads.empty() ? 1u : static_cast<unsigned>(state_->threads.size());
}

bool WorkerPool::run_on_every_worker(const std::function<void(unsigned)>& job) {
  if (current_pool == this || state_->threads.empty()) {
    try {
      job(0);
      return true;
    } catch (...) {
      return false;
    }
  }
  std::lock_guard turn(state_->run_turn);
  std::unique_lock guard(state_->lock);
  state_->job = &job;
  state_->running = static_cast<unsigned>(state_->threads.size());
  state_->failed = false;
  ++state_->generation;
  state_->wake.notify_all();
  state_->finished.wait(guard, [this] { return state_->running == 0; });
  state_->job = nullptr;
  return !std::exchange(state_->failed, false);
}

void WorkerPool::worker_main(unsigned index) {
  current_pool = this;
  std::uint64_t seen = 0;
  std::unique_lock guard(state_->lock);
  for (;;) {
    state_->wake.wait(guard, [&] { return state_->stopping || state_->generation != seen; });
    if (state_->stopping) return;
    seen = state_->generation;
    const std::function<void(unsigned)>& job = *state_->job;
    guard.unlock();
    bool threw = false;
    try {
      job(index);
    } catch (...) {
      threw = true;  // the job ends here; the worker serves the next run
    }
    guard.lock();
    state_->failed = state_->failed || threw;
    if (--state_->running == 0) state_->finished.notify_one();
  }
}

unsigned default_worker_count() noexcept {
  // The processors this process may run on, not all the machine has: a run
  // held to one core by its affinity gains nothing from eight workers
  // taking turns on it.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned reported = std::thread::hardware_concurrency();
  return reported == 0 ? 1u : reported;
}

WorkerPool& shared_worker_pool() {
  // Never destroyed: its threads stay until the process ends, and no exit
  // path has to join them while a run might still be going on.
  static WorkerPool* const pool = new WorkerPool(default_worker_count());
  return *pool;
}

}  // namespace glimbra::commands
