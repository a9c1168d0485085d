// Running a piece of a test in a forked child, for what must not touch the
// test process itself: resource limits, a dropped identity, being killed.
#pragma once

#include <grp.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace glimbra::testing {

// The child's wait status (see WIFEXITED and the rest). `body` runs in the
// child and its result becomes the exit code; it must not use test assertions,
// the parent looks at what the child left.
template <class Body>
int run_in_child(Body body) {
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

// The id of an account without privilege, for running a child as another user
// than root: the classic "nobody".
inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

// Exit code of a child that could not drop its privilege.
inline constexpr int kCouldNotDropPrivilege = 97;

// Runs `body` where permission checks apply: in this process when it is not
// root, else in a child that became nobody (root passes every check on
// files). Nothing when the child could not become nobody; else the exit code
// of `body` (or -1 when the child did not exit).
template <class Body>
std::optional<int> run_unprivileged(Body body) {
  if (::geteuid() != 0) return body();
  const int status = run_in_child([&] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) {
      return kCouldNotDropPrivilege;
    }
    return body();
  });
  if (!WIFEXITED(status)) return -1;
  if (WEXITSTATUS(status) == kCouldNotDropPrivilege) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace glimbra::testing
