// The process's one memory allowance.
//
// Each conversion is bounded on its own (the decoding budget, the resize's
// and the writers' bounds), but several run at once in a folder run. So
// every conversion reserves the memory it plans to spend from one allowance
// before it spends any (conversion_memory.hpp makes the plan), and gives it
// back as its steps end; a plan that does not fit yet waits until running
// conversions give theirs back.
//
// The allowance is what the process may really still use, read once, when it
// is first asked for: the least of
// - the address-space limit (RLIMIT_AS) less what the process maps already
//   (VmSize), the stacks of the worker pool when it is still to come and a
//   share per thread for what the allocator keeps, and likewise the data
//   limit (RLIMIT_DATA) less VmData;
// - the limit of its cgroup and of each cgroup above it (memory.max, or
//   memory.limit_in_bytes under cgroup v1) less what the group uses, its
//   inactive file pages not counted, since the kernel reclaims those first;
// - the memory the system says is available (MemAvailable).
// Under an address-space limit glibc would give each thread an arena of its
// own, 64 MiB of address space each, out of the room the pictures need (at
// 128 MiB not one fits beside the program and the workers' stacks, and each
// thread without one maps every block on its own); there every thread
// allocates from the one main arena instead, and the workers get smaller
// stacks (worker_pool.hpp). At 128 MiB the allowance comes to about 80 MiB.
//
// Deadlock is ruled out by one rule: a conversion waits only while it holds
// no reservation. Whoever holds one only ever takes more without waiting, so
// every holder ends and gives its memory back, and a plan no larger than the
// whole allowance gets it once nothing else runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace glimbra::commands {

// --- What the system says --------------------------------------------------

// Room left under each limit; nothing where there is no such limit or it
// cannot be read.
struct MemoryLimits {
  std::optional<std::uint64_t> address_space;
  std::optional<std::uint64_t> data;
  std::optional<std::uint64_t> cgroup;
  std::optional<std::uint64_t> available;
};

// The least of them; UINT64_MAX when none is known.
std::uint64_t allowance_from(const MemoryLimits& limits);

// Room under a resource limit: the limit less what is mapped and what is
// still to come, 0 when nothing is left.
std::uint64_t room_under(std::uint64_t limit, std::uint64_t mapped, std::uint64_t to_come);

// Room under a cgroup's limit: the limit less the group's usage, its
// inactive file pages not counted.
std::uint64_t cgroup_room(std::uint64_t limit, std::uint64_t usage, std::uint64_t inactive_file);

// A "Name:   123 kB" line of /proc/meminfo or /proc/self/status, in bytes.
std::optional<std::uint64_t> kib_field(std::string_view text, std::string_view name);

// A "name 123" line of a cgroup's memory.stat.
std::optional<std::uint64_t> stat_field(std::string_view text, std::string_view name);

// A cgroup's limit or usage file: its number; nothing for "max" (no limit)
// or anything that is not a number.
std::optional<std::uint64_t> cgroup_value(std::string_view text);

// The process's cgroups from /proc/self/cgroup: its path in the unified
// (v2) hierarchy ("0::/path") and in the v1 memory controller's
// ("N:...memory...:/path").
struct CgroupPaths {
  std::optional<std::string> unified;
  std::optional<std::string> memory;
};
CgroupPaths cgroup_paths(std::string_view text);

// The limits as the system gives them now.
MemoryLimits read_memory_limits();

// --- The allowance -----------------------------------------------------------

class MemoryAllowance;

// Memory held from an allowance, given back when it is destroyed.
class MemoryReservation {
 public:
  MemoryReservation(MemoryReservation&& other) noexcept;
  MemoryReservation& operator=(MemoryReservation&&) = delete;
  MemoryReservation(const MemoryReservation&) = delete;
  ~MemoryReservation();

  std::uint64_t bytes() const { return bytes_; }

  // Raises the reservation to `bytes` when that much more is free now,
  // without waiting; false, and nothing changed, when it is not.
  [[nodiscard]] bool grow_to(std::uint64_t bytes) noexcept;
  // Gives back everything above `bytes`.
  void shrink_to(std::uint64_t bytes) noexcept;

 private:
  friend class MemoryAllowance;
  MemoryReservation(MemoryAllowance& allowance, std::uint64_t bytes) : allowance_(&allowance), bytes_(bytes) {}

  MemoryAllowance* allowance_;
  std::uint64_t bytes_;
};

class MemoryAllowance {
 public:
  explicit MemoryAllowance(std::uint64_t bytes) : size_(bytes), free_(bytes) {}
  MemoryAllowance(const MemoryAllowance&) = delete;
  MemoryAllowance& operator=(const MemoryAllowance&) = delete;

  std::uint64_t size() const { return size_; }
  std::uint64_t unreserved() const;
  // The most that was held at once so far, and how many wait in reserve()
  // now: for tests and benchmarks.
  std::uint64_t most_reserved() const;
  unsigned waiting() const;

  // Holds `bytes` once they are free, waiting for the holders of the rest to
  // give theirs back; nothing, at once, when they are more than the whole
  // allowance. The caller holds no other reservation of it meanwhile.
  std::optional<MemoryReservation> reserve(std::uint64_t bytes);

 private:
  friend class MemoryReservation;
  bool take_now(std::uint64_t bytes) noexcept;
  void give_back(std::uint64_t bytes) noexcept;

  const std::uint64_t size_;
  mutable std::mutex lock_;
  std::condition_variable given_back_;
  std::uint64_t free_;
  std::uint64_t most_reserved_ = 0;
  unsigned waiting_ = 0;
};

// The process's allowance, sized from read_memory_limits() when it is first
// asked for.
MemoryAllowance& process_memory_allowance();

}  // namespace glimbra::commands
