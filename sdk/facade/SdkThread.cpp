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

std::mutex& threadMutex() {
  static std::mutex m;
  return m;
}

std::optional<std::thread::id>& sdkThread() {
  static std::optional<std::thread::id> id;
  return id;
}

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
