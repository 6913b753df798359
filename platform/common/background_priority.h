#pragma once
// The process's own helper threads (the worker pool, the network thread) run
// below the program's threads: when cores are short, the game's frame and its
// renderer go first, and the helpers take the time left over.
#include <errno.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace platform {

// Lowers the calling thread's scheduling priority by 10 nice steps from where
// it starts (a game that runs niced keeps its helpers below it; Linux keeps
// one value per thread). Nothing happens should the system refuse.
inline void lowerThisThreadsPriority() {
  const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, thread);
  if (errno != 0) return;
  (void)::setpriority(PRIO_PROCESS, thread, std::min(current + 10, 19));
}

}  // namespace platform
