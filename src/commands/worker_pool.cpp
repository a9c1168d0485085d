#include "commands/worker_pool.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <thread>
#include <vector>

namespace glimbra::commands {

namespace {
// The pool whose worker the current thread is, if any.
thread_local const WorkerPool* current_pool = nullptr;
std::atomic<bool> shared_pool_started{false};
}  // namespace

// What a new worker needs to know, handed to its thread.
struct WorkerPool::Start {
  WorkerPool* pool;
  unsigned index;
};

struct WorkerPool::State {
  std::vector<pthread_t> threads;
  std::vector<Start> starts;  // one per thread, never moved once it runs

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

void* WorkerPool::thread_main(void* start) {
  const auto* what = static_cast<const Start*>(start);
  what->pool->worker_main(what->index);
  return nullptr;
}

WorkerPool::WorkerPool(unsigned worker_count, std::size_t stack_bytes) : state_(std::make_unique<State>()) {
  if (worker_count == 0) worker_count = 1;
  state_->threads.reserve(worker_count);
  state_->starts.reserve(worker_count);
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return;  // no workers: runs happen on the calling thread
  if (stack_bytes != 0) ::pthread_attr_setstacksize(&attributes, stack_bytes);
  for (unsigned i = 0; i < worker_count; ++i) {
    Start& start = state_->starts.emplace_back(Start{this, i});
    pthread_t thread;
    if (::pthread_create(&thread, &attributes, thread_main, &start) != 0) break;  // keep the workers already started
    state_->threads.push_back(thread);
  }
  ::pthread_attr_destroy(&attributes);
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard guard(state_->lock);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  for (const pthread_t thread : state_->threads) ::pthread_join(thread, nullptr);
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

std::size_t shared_worker_stack_bytes() noexcept {
  // A stack counts against an address-space or data limit whole, used or
  // not: at 128 MiB eight stacks of glibc's usual 8 MiB would take half of
  // it. Under such a limit the workers get 2 MiB each, twice what threads
  // get on Windows, where the same codec libraries run.
  constexpr std::size_t kLimitedStack = std::size_t{2} << 20;
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit bound{};
    if (::getrlimit(resource, &bound) == 0 && bound.rlim_cur != RLIM_INFINITY) return kLimitedStack;
  }
  std::size_t stack = std::size_t{8} << 20;
  pthread_attr_t defaults;
  if (::pthread_getattr_default_np(&defaults) == 0) {
    std::size_t size = 0;
    if (::pthread_attr_getstacksize(&defaults, &size) == 0 && size != 0) stack = size;
    ::pthread_attr_destroy(&defaults);
  }
  return stack;
}

WorkerPool& shared_worker_pool() {
  // Never destroyed: its threads stay until the process ends, and no exit
  // path has to join them while a run might still be going on.
  static WorkerPool* const pool = new WorkerPool(default_worker_count(), shared_worker_stack_bytes());
  shared_pool_started.store(true, std::memory_order_release);
  return *pool;
}

bool shared_worker_pool_started() noexcept { return shared_pool_started.load(std::memory_order_acquire); }

}  // namespace glimbra::commands
