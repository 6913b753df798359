// The game-facing calls of the GTK backend: the SDK laid over the game's
// window, and the main loop run by the game's frame or by run().
#include "kelo/KeloGtk.h"

#include "platform/application.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/log.h"
#include "sdk/sandbox/SandboxPaymentClients.h"
#include "sdk/facade/KeloSDKCore.h"
#include "sdk/facade/RootView.h"
#include "sdk/facade/SdkThread.h"
#include "sdk/gtk/GameWindowCover.h"
#include "sdk/host/KeloSDKView.h"

namespace kelo {
namespace gtk {

namespace {

bool wasShutDown() { return KeloSDKCore::getInstance().isShutDown(); }

void logError(const std::string& line) { platform::logLine(platform::LogLevel::Error, line); }

bool startBackend(const char* call, bool x11Only = false) {
  claimSdkThread();
  if (!checkSdkThread(call)) return false;
  if (wasShutDown()) {
    logError(std::string("KeloSDK: ") + call + " after kelo::gtk::shutdown; ignored");
    return false;
  }
  platform::GtkBackendOptions options;
  options.x11Only = x11Only;
  if (!platform::installGtkBackend(options)) {
    logError(std::string("KeloSDK: ") + call + ": GTK cannot start (no display)");
    return false;
  }
  return true;
}

}  // namespace

namespace {

// The handle has been typed by the game's compiler; the backend still checks
// that it is a live widget of the kind named.
std::shared_ptr<RootView> attachOver(void* handle, const char* kind) {
  if (!handle) {
    logError(std::string("KeloSDK: kelo::gtk::attach: the ") + kind + " is null; no screen can show");
    return nullptr;
  }
  if (!startBackend("kelo::gtk::attach")) return nullptr;
  // The SDK's screens take the size the game's widget has now.
  if (auto bounds = platform::widgetBounds(handle)) platform::Application::getInstance().setMainScreenBounds(*bounds);
  std::string error;
  auto view = platform::attachOverWidget(handle, &error);
  if (!view) {
    logError("KeloSDK: kelo::gtk::attach: " + error);
    return nullptr;
  }
  kelo::setSandboxCashierHost(view);
  return std::make_shared<RootView>(std::move(view));
}

}  // namespace

std::shared_ptr<RootView> attach(GtkWindow* window) { return attachOver(window, "GtkWindow"); }

std::shared_ptr<RootView> attach(GtkOverlay* overlay) { return attachOver(overlay, "GtkOverlay"); }

std::shared_ptr<RootView> attachX11(unsigned long xid) {
  if (!xid) {
    logError("KeloSDK: kelo::gtk::attachX11: the window id is 0; no screen can show");
    return nullptr;
  }
  if (!startBackend("kelo::gtk::attachX11", /*x11Only=*/true)) return nullptr;
  return coverX11Window(xid);
}

GtkWindow* createWindow(int width, int height, const char* title) {
  if (!startBackend("kelo::gtk::createWindow")) return nullptr;
  return static_cast<GtkWindow*>(
      platform::newProgramWindow(width > 0 ? width : 960, height > 0 ? height : 540, title ? title : ""));
}

void warmUp() {
  if (!startBackend("kelo::gtk::warmUp")) return;
  platform::warmUpWebEngine();
}

void pump() {
  if (!checkSdkThread("kelo::gtk::pump")) return;
  platform::iterateMainLoop();
  followGameWindow();
}

void run() {
  if (checkSdkThread("kelo::gtk::run")) platform::runMainLoop();
}

void quit() {
  if (checkSdkThread("kelo::gtk::quit")) platform::quitMainLoop();
}

void shutdown() {
  if (!checkSdkThread("kelo::gtk::shutdown") || wasShutDown()) return;
  KeloSDKCore::getInstance().shutDown();
  kelo::setSandboxCashierHost({});
  dropGameWindowCover();
  platform::iterateMainLoop();
}

}  // namespace gtk
}  // namespace kelo
