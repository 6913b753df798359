/*
 * Iterates the default GLib context on the calling thread, blocking or not.
 */
#include "tests/support/MainLoop.h"

#include <glib.h>

namespace kelo::test {

bool runMainLoopUntil(const std::function<bool()>& done, unsigned seconds) {
  bool expired = false;
  // The timeout also wakes the blocking iteration below when no other event arrives.
  guint guard = g_timeout_add_seconds(
      seconds,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  // An expired guard has already removed itself, so its id is no longer valid.
  if (!expired) g_source_remove(guard);
  return !expired;
}

void drainMainLoop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace kelo::test
