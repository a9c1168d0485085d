// The data-parallel worker pool that folder runs spread their conversions on.
//
// `shared_worker_pool()` is the process's one pool: made with all its workers
// the first time it is asked for, one per logical processor (one when the
// system cannot say), and kept until the process ends. Tests build their own
// pools with a chosen worker count.
//
// `map_sequential_source` is the one parallel operation: a map over a source
// that can only be read in order (a folder listing). Every worker repeatedly
// takes one item under a single lock, releases it, works on the item and
// appends the result to its own list. The lists are joined in worker order
// once every worker has finished, so each worker's results stand together in
// the order it took them; with one worker the result follows the source.
//
// Nothing thrown leaves a worker or reaches the caller: work is expected to
// turn its own failures into results, and whatever it throws all the same
// becomes the caller's failure result in its place.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace glimbra::commands {

class WorkerPool {
 public:
  // Starts `worker_count` threads (at least one is asked for), each with a
  // stack of `stack_bytes` (0: the system's default). Should the system
  // refuse some, the pool keeps the ones it got; with none at all, runs
  // happen on the calling thread.
  explicit WorkerPool(unsigned worker_count, std::size_t stack_bytes = 0);
  ~WorkerPool();  // stops and joins the workers; never while a run is going on
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // How many jobs a run starts: one per worker thread, or one on the calling
  // thread for a pool without threads.
  unsigned worker_count() const noexcept;

  // Calls `job(i)` for every i below worker_count(), each on its own worker
  // and all at once, and returns when every call has returned. Runs from
  // several threads take turns. A run started from one of this pool's own
  // workers calls job(0) alone, on that worker, rather than waiting for
  // workers that are busy with the outer run. An exception that leaves a job
  // ends that job and goes no further: the worker lives on, and the run
  // returns false once all jobs have ended (true when none threw).
  [[nodiscard]] bool run_on_every_worker(const std::function<void(unsigned)>& job);

 private:
  struct State;
  struct Start;
  static void* thread_main(void* start);
  void worker_main(unsigned index);

  std::unique_ptr<State> state_;
};

// One per logical processor the process may run on (its affinity); one
// when none is reported.
unsigned default_worker_count() noexcept;

// The stack each of the shared pool's workers gets: the system's default,
// or less under an address-space or data limit.
std::size_t shared_worker_stack_bytes() noexcept;

// The process's pool, created on first use and never shut down.
WorkerPool& shared_worker_pool();
// Whether it has been made (its threads are running).
bool shared_worker_pool_started() noexcept;

// `next()` returns std::optional<Item>, empty at the end of the source; it is
// only ever called under one lock, never by two workers at once, and not
// again on any worker once it has reported the end. `work(Item&&)` runs
// outside that lock. Returns all results, grouped by worker in worker order.
// `failed()` gives the result that stands for a work call that threw; should
// a worker's own bookkeeping fail (no memory to keep a result), its list ends
// there and one failed() result follows all the lists.
template <typename Next, typename Work, typename Failed>
auto map_sequential_source(WorkerPool& pool, Next&& next, Work&& work, Failed&& failed) {
  using Item = typename std::invoke_result_t<Next&>::value_type;
  using Result = std::invoke_result_t<Work&, Item&&>;

  std::mutex source_lock;
  bool source_ended = false;
  std::vector<std::vector<Result>> lists(pool.worker_count());

  const bool completed = pool.run_on_every_worker([&](unsigned worker) {
    std::vector<Result>& own = lists[worker];
    for (;;) {
      std::optional<Item> item;
      {
        std::lock_guard lock(source_lock);
        if (source_ended) return;
        item = next();
        if (!item) {
          source_ended = true;
          return;
        }
      }
      std::optional<Result> result;
      try {
        result.emplace(work(std::move(*item)));
      } catch (...) {
        result.emplace(failed());
      }
      own.push_back(std::move(*result));
    }
  });

  std::size_t total = completed ? 0 : 1;
  for (const auto& list : lists) total += list.size();
  std::vector<Result> joined;
  joined.reserve(total);
  for (auto& list : lists) {
    for (auto& result : list) joined.push_back(std::move(result));
  }
  if (!completed) joined.push_back(failed());
  return joined;
}

}  // namespace glimbra::commands
