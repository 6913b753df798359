#pragma once
// A thread of the process that runs a GLib main context of its own for the
// HTTPS connections: TLS set-up (the system trust store is read anew for each
// connection), handshakes, name and proxy lookups and reads happen there, not
// in the game's frame. What they find comes back with postToMainContext.
#include <glib.h>

#include <functional>

namespace platform {

// Queues fn on the network thread's context (started on first use); never
// runs it at once, even when called from that thread.
void runOnNetworkThread(std::function<void()> fn);

// The network thread's context, for sources attached from that thread.
GMainContext* networkContext();

}  // namespace platform
