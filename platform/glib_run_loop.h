#pragma once
// The run loop on GLib's default main context (real time). Backends that run
// the GLib main loop (GTK) can hand it out as their own.
#include <functional>

#include "platform/run_loop.h"

typedef struct _GMainContext GMainContext;

namespace platform {

RunLoop& glibRunLoop();

// Runs fn on GLib's default main context the next time it is iterated. Safe
// to call from any thread (the run loops' post is for the loop's own thread).
void postToMainContext(std::function<void()> fn);

// Runs fn the next time `context` is iterated, whichever thread calls this.
void postToContext(GMainContext* context, std::function<void()> fn);

}  // namespace platform
