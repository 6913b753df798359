/*
 * Records the first thread that calls claimSdkThread() and tests later callers against it. A
 * set-up call such as startBackend() claims and then checks: on a second thread the claim changes
 * nothing, so the check fails. One mutex guards the stored id for reads and writes.
 */
#include "sdk/facade/SdkThread.h"

#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "kelo/SdkThread.h"
#include "platform/glib_run_loop.h"
#include "platform/log.h"

namespace kelo {

namespace {

struct SdkThreadClaim {
  std::mutex mutex;
  std::optional<std::thread::id> id;
};

SdkThreadClaim& claim() {
  static SdkThreadClaim instance;
  return instance;
}

std::mutex& threadMutex() { return claim().mutex; }

std::optional<std::thread::id>& sdkThread() { return claim().id; }

}  // namespace

void claimSdkThread() {
  std::lock_guard<std::mutex> lock(threadMutex());
  if (!sdkThread()) sdkThread() = std::this_thread::get_id();
}

bool isSdkThread() {
  std::lock_guard<std::mutex> lock(threadMutex());
  return !sdkThread() || *sdkThread() == std::this_thread::get_id();
}

bool checkSdkThread(const char* call) {
  // isSdkThread() has released the mutex by the time the line is logged, so a log sink that calls
  // back into these checks does not deadlock on it.
  if (isSdkThread()) return true;
  platform::logLine(platform::LogLevel::Error,
                    std::string("KeloSDK: ") + call +
                        " called from a thread that is not the SDK thread (the thread that set the SDK up); "
                        "ignored. Use kelo::postToSdkThread to run it there.");
  return false;
}

void postToSdkThread(std::function<void()> work) {
  if (work) platform::postToMainContext(std::move(work));
}

}  // namespace kelo
