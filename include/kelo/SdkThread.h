#pragma once
// The SDK thread.
//
// The SDK runs on one thread: the thread that set it up (the first call of
// kelo::gtk::attach, kelo::gtk::attachX11, kelo::gtk::createWindow or
// KeloSDK::initWithRootView).
// Every KeloSDK call must be made on that thread, and every delegate message
// arrives on it. A KeloSDK call made on any other thread writes an error line
// to the log ("... called from a thread that is not the SDK thread ...") and
// does nothing. Work that starts elsewhere (a network thread, a game's worker)
// reaches the SDK through postToSdkThread.
#include <functional>

namespace kelo {

// Queues `work` to run on the SDK thread the next time its main loop runs
// (kelo::gtk::pump or kelo::gtk::run). Safe to call from any thread, also
// before the SDK is set up.
void postToSdkThread(std::function<void()> work);

// True when the calling thread is the SDK thread, or when no thread has set
// the SDK up yet.
bool isSdkThread();

}  // namespace kelo
