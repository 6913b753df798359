#pragma once
// The process's own helper threads (the worker pool, the network thread) run
// below the program's threads: when cores are short, the game's frame and its
// renderer go first, and the helpers take the time left over.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

// Lowers the calling thread's scheduling priority (nice 10; Linux keeps one
// per thread). Nothing happens should the system refuse.
inline void lowerThisThreadsPriority() {
  const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
  (void)::setpriority(PRIO_PROCESS, thread, 10);
}

}  // namespace platform
