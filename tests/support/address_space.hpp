// Running a piece of a test where a large allocation cannot succeed: in a
// child whose address space may grow by only a little beyond what it holds
// at the fork. A hostile header that made the code ask for the picture it
// declares ends that child instead of crowding the machine, and shows.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <new>

#include "support/child_process.hpp"

namespace glimbra::testing {

// What the child may grow by: room for the code's working memory and the
// libraries' own, far below any picture a hostile header declares.
inline constexpr std::uint64_t kSmallHeadroom = std::uint64_t{64} << 20;

// Exit codes of run_with_small_address_space beside the body's own (below 100).
inline constexpr int kAllocationFailed = 100;  // an operator new could not be satisfied
inline constexpr int kCouldNotLimit = 101;     // setrlimit refused
inline constexpr int kDidNotExit = -1;         // crashed or was killed

// Runs `body` (returning an int below 100, it may not use test assertions)
// in a child under that limit and returns what it returned. A failed
// operator new ends the child at once with kAllocationFailed, so that a
// large allocation shows even where the code would have turned the failure
// into an ordinary refusal (picture buffers come from operator new). A
// library's own malloc that fails is not seen: the code then answers as it
// would on a machine without the memory.
template <class Body>
int run_with_small_address_space(Body body, std::uint64_t headroom = kSmallHeadroom) {
  const int status = run_in_child([&] {
    std::uint64_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + headroom;
    const rlimit bound{limit, limit};
    if (::setrlimit(RLIMIT_AS, &bound) != 0) return kCouldNotLimit;
    std::set_new_handler([] { ::_exit(kAllocationFailed); });
    return body();
  });
  return WIFEXITED(status) ? WEXITSTATUS(status) : kDidNotExit;
}

// Runs `body` in a child whose whole address space is held to `bytes`, and
// returns what it returned (or kCouldNotLimit, kDidNotExit). Where
// run_with_small_address_space shows that no large allocation is even tried,
// this one shows that the code copes when one fails: the usual new handler
// stays, so a failed allocation throws as it would on a machine short of
// memory.
template <class Body>
int run_with_address_limit(std::uint64_t bytes, Body body) {
  const int status = run_in_child([&] {
    const rlimit bound{bytes, bytes};
    if (::setrlimit(RLIMIT_AS, &bound) != 0) return kCouldNotLimit;
    return body();
  });
  return WIFEXITED(status) ? WEXITSTATUS(status) : kDidNotExit;
}

}  // namespace glimbra::testing
