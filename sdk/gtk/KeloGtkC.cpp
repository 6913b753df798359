// The C API's GTK calls: the SDK laid over the game's window, a window for a
// game without one, and the loop.
#include <new>

#include "kelo/KeloGtk.h"
#include "platform/log.h"
#include "sdk/facade/CApi.h"
#include "sdk/facade/KeloSDKCore.h"
#include "sdk/facade/SdkThread.h"

namespace kelo {
namespace gtk {
namespace {

// Whether attach or createWindow started the backend in this process.
bool backendStarted = false;

// Turns the result of attach() into a status and a handle the C caller receives. The handle shares
// ownership of the view. The nothrow allocation yields null when memory runs out, so no exception
// from it crosses the C boundary.
kelo_status attachOut(std::shared_ptr<RootView> view, kelo_root_view** root) {
  if (!view) return KELO_ERR_UNAVAILABLE;
  // Set before the allocation: attach() has succeeded by now, so the loop calls work even if the
  // handle cannot be allocated.
  backendStarted = true;
  *root = new (std::nothrow) kelo_root_view{std::move(view)};
  return *root ? KELO_OK : KELO_ERR_NO_MEMORY;
}

// The loop calls need the SDK thread and a started backend.
kelo_status checkLoop(const char* call) {
  if (!checkSdkThread(call)) return KELO_ERR_WRONG_THREAD;
  // The flag follows successes of the C calls only; a window attached through the C++ attach()
  // does not set it.
  if (!backendStarted) {
    platform::logLine(platform::LogLevel::Error,
                      std::string("KeloSDK: ") + call + " before kelo_gtk_attach_window or kelo_gtk_create_window; ignored");
    return KELO_ERR_NOT_INITIALIZED;
  }
  return KELO_OK;
}

}  // namespace
}  // namespace gtk
}  // namespace kelo

using kelo::capi::check;
using kelo::capi::Needs;

extern "C" {

// The output is cleared before the remaining checks, so a failed call leaves null in it rather
// than an old handle. The status tests here rely on KELO_OK being zero: any other value returns
// early.
kelo_status kelo_gtk_attach_window(struct _GtkWindow* window, kelo_root_view** root) {
  if (!root) return KELO_ERR_INVALID_ARGUMENT;
  *root = nullptr;
  if (!window) return KELO_ERR_INVALID_ARGUMENT;
  if (kelo_status status = check("kelo_gtk_attach_window", Needs::Thread)) return status;
  return kelo::gtk::attachOut(kelo::gtk::attach(window), root);
}

kelo_status kelo_gtk_attach_overlay(struct _GtkOverlay* overlay, kelo_root_view** root) {
  if (!root) return KELO_ERR_INVALID_ARGUMENT;
  *root = nullptr;
  if (!overlay) return KELO_ERR_INVALID_ARGUMENT;
  if (kelo_status status = check("kelo_gtk_attach_overlay", Needs::Thread)) return status;
  return kelo::gtk::attachOut(kelo::gtk::attach(overlay), root);
}

// A width or height of zero or less falls back to 960 or 540 separately inside createWindow(), so
// 0 by 600 gives a 960 by 600 window.
kelo_status kelo_gtk_create_window(int width, int height, const char* title, struct _GtkWindow** window) {
  if (!window) return KELO_ERR_INVALID_ARGUMENT;
  *window = nullptr;
  if (kelo_status status = check("kelo_gtk_create_window", Needs::Thread)) return status;
  *window = kelo::gtk::createWindow(width, height, title ? title : "");
  if (!*window) return KELO_ERR_UNAVAILABLE;
  kelo::gtk::backendStarted = true;
  return KELO_OK;
}

// Shutdown does not clear backendStarted, so pumping afterwards still passes checkLoop().
kelo_status kelo_gtk_pump(void) {
  if (kelo_status status = kelo::gtk::checkLoop("kelo_gtk_pump")) return status;
  kelo::gtk::pump();
  return KELO_OK;
}

kelo_status kelo_gtk_run(void) {
  if (kelo_status status = kelo::gtk::checkLoop("kelo_gtk_run")) return status;
  kelo::gtk::run();
  return KELO_OK;
}

kelo_status kelo_gtk_quit(void) {
  if (kelo_status status = kelo::gtk::checkLoop("kelo_gtk_quit")) return status;
  kelo::gtk::quit();
  return KELO_OK;
}

kelo_status kelo_gtk_shutdown(void) {
  if (kelo_status status = check("kelo_gtk_shutdown", Needs::Thread)) return status;
  // Either sign of set-up is enough: a host view that exists without a GTK window from this API
  // can still be shut down.
  if (!kelo::gtk::backendStarted && !kelo::KeloSDKCore::getInstance().keloSDKView()) {
    platform::logLine(platform::LogLevel::Error, "KeloSDK: kelo_gtk_shutdown before anything was set up; ignored");
    return KELO_ERR_NOT_INITIALIZED;
  }
  // A repeated call also ends in KELO_OK, since shutdown() returns early once the core reports it
  // was shut down.
  kelo::gtk::shutdown();
  return KELO_OK;
}

}  // extern "C"
