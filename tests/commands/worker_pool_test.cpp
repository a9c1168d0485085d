#include "commands/worker_pool.hpp"

#include <sched.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace glimbra::commands {
namespace {

// A source of 0, 1, 2, ... count-1 that fails the test if it is read by two
// threads at once or read again after it reported its end.
class CountingSource {
 public:
  explicit CountingSource(int count) : count_(count) {}
  std::optional<int> operator()() {
    EXPECT_FALSE(inside_.exchange(true)) << "two workers read the source at once";
    EXPECT_FALSE(ended_) << "the source was read after its end";
    std::optional<int> item;
    if (next_ < count_) {
      item = next_++;
    } else {
      ended_ = true;
    }
    inside_ = false;
    return item;
  }
  int taken() const { return next_; }

 private:
  int count_;
  int next_ = 0;
  bool ended_ = false;
  std::atomic<bool> inside_{false};
};

struct Tagged {
  int item;
  std::thread::id worker;
};

// The failure result for work that never throws: asking for it is a fault.
template <class Result>
Result never_fails() {
  ADD_FAILURE() << "a failure result was asked for";
  return Result{};
}

TEST(WorkerPool, OneWorkerFollowsTheSourceOrder) {
  WorkerPool pool(1);
  ASSERT_EQ(pool.worker_count(), 1u);
  CountingSource source(50);
  const std::vector<int> results =
      map_sequential_source(pool, std::ref(source), [](int item) { return item * 10; }, never_fails<int>);
  ASSERT_EQ(results.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(results[i], i * 10);
}

TEST(WorkerPool, ResultsStandTogetherPerWorkerInTakingOrder) {
  // Work times vary, so completion order differs from taking order; the
  // joined list must still be whole per-worker groups, each ascending.
  WorkerPool pool(4);
  ASSERT_EQ(pool.worker_count(), 4u);
  CountingSource source(200);
  std::atomic<int> done{0};
  const std::vector<Tagged> results = map_sequential_source(pool, std::ref(source), [&](int item) {
    std::this_thread::sleep_for(std::chrono::microseconds((item * 7919) % 500));
    ++done;
    return Tagged{item, std::this_thread::get_id()};
  }, never_fails<Tagged>);
  EXPECT_EQ(done.load(), 200) << "returned before every item was worked on";
  ASSERT_EQ(results.size(), 200u);

  std::vector<bool> seen(200, false);
  std::map<std::thread::id, int> last_item;
  std::vector<std::thread::id> group_order;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const Tagged& r = results[i];
    ASSERT_FALSE(seen[r.item]) << "item " << r.item << " twice";
    seen[r.item] = true;
    if (i == 0 || results[i - 1].worker != r.worker) {
      for (const auto& earlier : group_order) ASSERT_NE(earlier, r.worker) << "a worker's results are split";
      group_order.push_back(r.worker);
    } else {
      EXPECT_LT(last_item[r.worker], r.item) << "a worker's results are out of its taking order";
    }
    last_item[r.worker] = r.item;
  }
  EXPECT_GT(group_order.size(), 1u) << "only one worker took part";
}

TEST(WorkerPool, SourceLockIsNotHeldDuringWork) {
  // The first item's work waits for a second item to be taken; a pool that
  // kept the source locked during work would never hand that item out.
  WorkerPool pool(2);
  std::mutex m;
  std::condition_variable cv;
  int taken = 0;
  bool second_taken_while_first_worked = false;
  int next = 0;
  auto source = [&]() -> std::optional<int> {
    std::lock_guard guard(m);
    if (next == 2) return std::nullopt;
    ++taken;
    cv.notify_all();
    return next++;
  };
  const auto results = map_sequential_source(pool, source, [&](int item) {
    if (item == 0) {
      std::unique_lock guard(m);
      second_taken_while_first_worked = cv.wait_for(guard, std::chrono::seconds(20), [&] { return taken >= 2; });
    }
    return item;
  }, never_fails<int>);
  EXPECT_TRUE(second_taken_while_first_worked);
  EXPECT_EQ(results.size(), 2u);
}

TEST(WorkerPool, EmptySourceAndRepeatedRuns) {
  WorkerPool pool(3);
  int calls = 0;
  const auto none = map_sequential_source(pool, [] { return std::optional<int>(); }, [&](int item) {
    ++calls;
    return item;
  }, never_fails<int>);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(calls, 0);
  for (int run = 0; run < 20; ++run) {
    CountingSource source(run);
    const auto results = map_sequential_source(pool, std::ref(source), [](int item) { return item; }, never_fails<int>);
    EXPECT_EQ(static_cast<int>(results.size()), run);
  }
}

TEST(WorkerPool, WorkThatThrowsGetsTheFailureResultAndTheRunGoesOn) {
  WorkerPool pool(3);
  CountingSource source(30);
  std::atomic<int> done{0};
  const auto results = map_sequential_source(
      pool, std::ref(source),
      [&](int item) {
        if (item == 3 || item == 17) throw std::bad_alloc();
        ++done;
        return item;
      },
      [] { return -1; });
  EXPECT_EQ(source.taken(), 30);
  EXPECT_EQ(done.load(), 28);
  ASSERT_EQ(results.size(), 30u);
  EXPECT_EQ(std::count(results.begin(), results.end(), -1), 2);
  // The pool is still usable.
  CountingSource again(5);
  EXPECT_EQ(map_sequential_source(pool, std::ref(again), [](int item) { return item; }, never_fails<int>).size(), 5u);
}

TEST(WorkerPool, AWorkerThatCannotKeepItsListEndsWithTheFailureResult) {
  // A throw outside the work itself (here the source's) ends that worker's
  // job; the caller still gets an answer, with the failure at its end.
  WorkerPool pool(1);
  int calls = 0;
  const auto results = map_sequential_source(
      pool,
      [&]() -> std::optional<int> {
        if (++calls == 6) throw std::bad_alloc();
        return calls < 10 ? std::optional<int>(calls) : std::nullopt;
      },
      [](int item) { return item; }, [] { return -1; });
  EXPECT_EQ(results, (std::vector<int>{1, 2, 3, 4, 5, -1}));
}

TEST(WorkerPool, AJobThatThrowsEndsAloneAndIsReportedNotRethrown) {
  for (const unsigned workers : {1u, 4u}) {
    WorkerPool pool(workers);
    std::atomic<unsigned> ran{0};
    bool completed = true;
    EXPECT_NO_THROW(completed = pool.run_on_every_worker([&](unsigned index) {
      ++ran;
      if (index == 0) throw std::runtime_error("job failed");
    }));
    EXPECT_FALSE(completed);
    EXPECT_EQ(ran.load(), pool.worker_count());
    EXPECT_TRUE(pool.run_on_every_worker([](unsigned) {}));
  }
}

TEST(WorkerPool, RunFromOwnWorkerDoesNotWaitForItself) {
  WorkerPool pool(2);
  CountingSource outer(2);
  const auto results = map_sequential_source(pool, std::ref(outer), [&](int) {
    CountingSource inner(3);
    return map_sequential_source(pool, std::ref(inner), [](int item) { return item; }, never_fails<int>).size();
  }, never_fails<std::size_t>);
  ASSERT_EQ(results.size(), 2u);
  for (auto size : results) EXPECT_EQ(size, 3u);
}

// The default count follows the processors the caller may run on, so that
// a run held to a few cores starts no more workers than it has cores.
TEST(WorkerPool, DefaultCountFollowsTheAffinity) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(default_worker_count(), static_cast<unsigned>(CPU_COUNT(&allowed)));
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  for (std::size_t held : {std::size_t{1}, std::size_t{2}}) {
    if (held > cpus.size()) break;
    unsigned counted = 0;
    // Affinity belongs to a thread; a thread of its own leaves the test's as it was.
    std::thread([&] {
      cpu_set_t few;
      CPU_ZERO(&few);
      for (std::size_t i = 0; i < held; ++i) CPU_SET(cpus[i], &few);
      if (::sched_setaffinity(0, sizeof few, &few) == 0) counted = default_worker_count();
    }).join();
    EXPECT_EQ(counted, held);
  }
}

// The shared pool is made once, with the default count of workers, all
// started: a run on it has every job going at the same time, each on a
// thread of its own.
TEST(WorkerPool, SharedPoolRunsAllItsWorkersAtOnce) {
  WorkerPool& pool = shared_worker_pool();
  EXPECT_EQ(&pool, &shared_worker_pool());
  const unsigned workers = pool.worker_count();
  EXPECT_GE(default_worker_count(), 1u);
  EXPECT_EQ(workers, default_worker_count());
  std::mutex m;
  std::condition_variable cv;
  unsigned arrived = 0;
  bool all_at_once = true;
  std::set<std::thread::id> threads;
  EXPECT_TRUE(pool.run_on_every_worker([&](unsigned) {
    std::unique_lock guard(m);
    threads.insert(std::this_thread::get_id());
    ++arrived;
    cv.notify_all();
    if (!cv.wait_for(guard, std::chrono::seconds(20), [&] { return arrived == workers; })) all_at_once = false;
  }));
  EXPECT_TRUE(all_at_once) << arrived << " of " << workers << " jobs ran together";
  EXPECT_EQ(threads.size(), workers);
  if (workers > 1) {
    EXPECT_FALSE(threads.count(std::this_thread::get_id())) << "a job ran on the calling thread";
  }
}

}  // namespace
}  // namespace glimbra::commands
