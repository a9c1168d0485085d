#include "commands/memory_allowance.hpp"

#include <sys/resource.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <utility>

#include "commands/worker_pool.hpp"

namespace glimbra::commands {

// --- What the system says --------------------------------------------------

namespace {

// The lines of a text, one at a time.
template <class Visit>
void each_line(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (!visit(text.substr(0, end))) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// A whole decimal number and nothing else.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The rest of the line after "name" and the separator `after`, if the line
// starts so.
std::optional<std::string_view> field_value(std::string_view line, std::string_view name, char after) {
  if (line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != after) {
    return std::nullopt;
  }
  return trimmed(line.substr(name.size() + 1));
}

}  // namespace

std::uint64_t allowance_from(const MemoryLimits& limits) {
  std::uint64_t least = UINT64_MAX;
  for (const auto& room : {limits.address_space, limits.data, limits.cgroup, limits.available}) {
    if (room) least = std::min(least, *room);
  }
  return least;
}

std::uint64_t room_under(std::uint64_t limit, std::uint64_t mapped, std::uint64_t to_come) {
  if (mapped >= limit) return 0;
  return limit - mapped > to_come ? limit - mapped - to_come : 0;
}

std::uint64_t cgroup_room(std::uint64_t limit, std::uint64_t usage, std::uint64_t inactive_file) {
  const std::uint64_t used = usage > inactive_file ? usage - inactive_file : 0;
  return limit > used ? limit - used : 0;
}

std::optional<std::uint64_t> kib_field(std::string_view text, std::string_view name) {
  std::optional<std::uint64_t> bytes;
  each_line(text, [&](std::string_view line) {
    const auto value = field_value(line, name, ':');
    if (!value) return true;
    std::string_view digits = *value;
    if (digits.ends_with(" kB")) digits = trimmed(digits.substr(0, digits.size() - 3));
    const auto kib = number(digits);
    if (kib && *kib <= UINT64_MAX / 1024) bytes = *kib * 1024;
    return false;
  });
  return bytes;
}

std::optional<std::uint64_t> stat_field(std::string_view text, std::string_view name) {
  std::optional<std::uint64_t> found;
  each_line(text, [&](std::string_view line) {
    const auto value = field_value(line, name, ' ');
    if (!value) return true;
    found = number(*value);
    return false;
  });
  return found;
}

std::optional<std::uint64_t> cgroup_value(std::string_view text) { return number(trimmed(text)); }

CgroupPaths cgroup_paths(std::string_view text) {
  CgroupPaths paths;
  each_line(text, [&](std::string_view line) {
    // hierarchy-id:controller-list:path, where the path may hold colons.
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) return true;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string path(line.substr(second + 1));
    if (path.empty() || path[0] != '/') return true;
    if (id == "0" && controllers.empty()) {
      paths.unified = path;
      return true;
    }
    for (std::string_view rest = controllers; !rest.empty();) {
      const std::size_t comma = rest.find(',');
      if (rest.substr(0, comma) == "memory") paths.memory = path;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return true;
  });
  return paths;
}

namespace {

std::optional<std::string> file_text(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

std::optional<std::uint64_t> file_value(const std::string& path) {
  const auto text = file_text(path);
  return text ? cgroup_value(*text) : std::nullopt;
}

// The room that the group at `path` of a hierarchy mounted at `mount`, and
// every group above it, leaves; nothing when none of them has a limit.
struct CgroupFiles {
  const char* limit;
  const char* usage;
  const char* inactive_file;  // in memory.stat
};

std::optional<std::uint64_t> room_in_groups(const std::string& mount, std::string path, const CgroupFiles& files) {
  std::optional<std::uint64_t> least;
  for (;;) {
    const std::string folder = mount + (path == "/" ? std::string() : path) + "/";
    const auto limit = file_value(folder + files.limit);
    const auto usage = file_value(folder + files.usage);
    if (limit && usage) {
      const auto stat = file_text(folder + "memory.stat");
      const std::uint64_t inactive = stat ? stat_field(*stat, files.inactive_file).value_or(0) : 0;
      const std::uint64_t room = cgroup_room(*limit, *usage, inactive);
      least = std::min(least.value_or(UINT64_MAX), room);
    }
    if (path.empty() || path == "/") return least;
    const std::size_t slash = path.rfind('/');
    path = slash == 0 ? std::string("/") : path.substr(0, slash);
  }
}

std::optional<std::uint64_t> cgroup_room_now() {
  const auto text = file_text("/proc/self/cgroup");
  if (!text) return std::nullopt;
  const CgroupPaths paths = cgroup_paths(*text);
  std::optional<std::uint64_t> least;
  const auto take = [&](std::optional<std::uint64_t> room) {
    if (room) least = std::min(least.value_or(UINT64_MAX), *room);
  };
  // Where the hierarchies are usually mounted: the unified one alone, or
  // beside the v1 controllers.
  if (paths.unified) {
    for (const char* mount : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
      take(room_in_groups(mount, *paths.unified, {"memory.max", "memory.current", "inactive_file"}));
    }
  }
  if (paths.memory) {
    take(room_in_groups("/sys/fs/cgroup/memory", *paths.memory,
                        {"memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file"}));
  }
  return least;
}

// What the process will map beyond what the conversions plan, within an
// address or data limit: the worker pool's stacks (and guard pages) when the
// pool is still to be made, and a share for every thread that converts of
// what the allocator keeps beyond the bytes asked of it (the holes and the
// high-water of the heap that all threads share under a limit, the 2 MiB
// boundaries that large buffers start on). About 8 MiB of the latter stayed
// mapped after a folder of photos at 128 MiB.
std::uint64_t mapped_to_come() {
  constexpr std::uint64_t kAllocatorShare = std::uint64_t{2} << 20;
  const std::uint64_t threads = std::uint64_t{default_worker_count()} + 1;
  std::uint64_t to_come = threads * kAllocatorShare;
  if (shared_worker_pool_started()) return to_come;
  return to_come + std::uint64_t{default_worker_count()} * (shared_worker_stack_bytes() + 4096);
}

}  // namespace

MemoryLimits read_memory_limits() {
  MemoryLimits limits;
  const auto status = file_text("/proc/self/status");
  const std::uint64_t to_come = mapped_to_come();
  rlimit bound{};
  if (::getrlimit(RLIMIT_AS, &bound) == 0 && bound.rlim_cur != RLIM_INFINITY) {
    const auto mapped = status ? kib_field(*status, "VmSize") : std::nullopt;
    limits.address_space = room_under(bound.rlim_cur, mapped.value_or(0), to_come);
  }
  if (::getrlimit(RLIMIT_DATA, &bound) == 0 && bound.rlim_cur != RLIM_INFINITY) {
    const auto mapped = status ? kib_field(*status, "VmData") : std::nullopt;
    limits.data = room_under(bound.rlim_cur, mapped.value_or(0), to_come);
  }
  limits.cgroup = cgroup_room_now();
  if (const auto meminfo = file_text("/proc/meminfo")) limits.available = kib_field(*meminfo, "MemAvailable");
  return limits;
}

// --- The allowance -----------------------------------------------------------

MemoryReservation::MemoryReservation(MemoryReservation&& other) noexcept
    : allowance_(std::exchange(other.allowance_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryReservation::~MemoryReservation() {
  if (allowance_ != nullptr) allowance_->give_back(bytes_);
}

bool MemoryReservation::grow_to(std::uint64_t bytes) noexcept {
  if (bytes <= bytes_) return true;
  if (!allowance_->take_now(bytes - bytes_)) return false;
  bytes_ = bytes;
  return true;
}

void MemoryReservation::shrink_to(std::uint64_t bytes) noexcept {
  if (bytes >= bytes_) return;
  allowance_->give_back(bytes_ - bytes);
  bytes_ = bytes;
}

std::uint64_t MemoryAllowance::unreserved() const {
  std::lock_guard guard(lock_);
  return free_;
}

std::uint64_t MemoryAllowance::most_reserved() const {
  std::lock_guard guard(lock_);
  return most_reserved_;
}

unsigned MemoryAllowance::waiting() const {
  std::lock_guard guard(lock_);
  return waiting_;
}

std::optional<MemoryReservation> MemoryAllowance::reserve(std::uint64_t bytes) {
  if (bytes > size_) return std::nullopt;
  std::unique_lock guard(lock_);
  if (free_ < bytes) {
    ++waiting_;
    given_back_.wait(guard, [&] { return free_ >= bytes; });
    --waiting_;
  }
  free_ -= bytes;
  most_reserved_ = std::max(most_reserved_, size_ - free_);
  return MemoryReservation(*this, bytes);
}

bool MemoryAllowance::take_now(std::uint64_t bytes) noexcept {
  try {
    std::lock_guard guard(lock_);
    if (bytes > free_) return false;
    free_ -= bytes;
    most_reserved_ = std::max(most_reserved_, size_ - free_);
    return true;
  } catch (...) {
    return false;
  }
}

void MemoryAllowance::give_back(std::uint64_t bytes) noexcept {
  if (bytes == 0) return;
  try {
    {
      std::lock_guard guard(lock_);
      free_ += bytes;
    }
    given_back_.notify_all();
  } catch (...) {
    // The lock cannot fail but by misuse; the memory then stays counted as held.
  }
}

MemoryAllowance& process_memory_allowance() {
  static MemoryAllowance* const allowance = [] {
#if defined(__GLIBC__)
    // Under an address-space limit every thread allocates from the one main
    // arena, whose heap holds only small blocks: glibc's threshold for
    // mapping a block of its own no longer rises as large blocks are freed,
    // so that freed pictures go back to the system instead of staying in the
    // heap. What the process maps then follows what it holds.
    rlimit bound{};
    if (::getrlimit(RLIMIT_AS, &bound) == 0 && bound.rlim_cur != RLIM_INFINITY) {
      ::mallopt(M_ARENA_MAX, 1);
      ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    }
#endif
    // Never destroyed: a conversion on another thread may hold some of it
    // while the process ends.
    return new MemoryAllowance(allowance_from(read_memory_limits()));
  }();
  return *allowance;
}

}  // namespace glimbra::commands
