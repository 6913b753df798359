#pragma once
// The run loop on GLib's default main context (real time). Backends that run
// the GLib main loop (GTK) can hand it out as their own.
#include "platform/run_loop.h"

namespace platform {

RunLoop& glibRunLoop();

}  // namespace platform
