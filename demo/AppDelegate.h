/*
 * Keeps a shared hold on the application's window for whoever sets it; window() is null until
 * then. The lifecycle hooks are empty, so moving to the background or back changes nothing here.
 */
#pragma once
// The application delegate: answers yes at launch and creates nothing.
#include <memory>

#include "platform/application.h"

namespace demo {

class AppDelegate {
 public:
  bool applicationDidFinishLaunching() { return true; }
  void applicationWillResignActive() {}
  void applicationDidEnterBackground() {}
  void applicationWillEnterForeground() {}
  void applicationDidBecomeActive() {}
  void applicationWillTerminate() {}
  std::shared_ptr<platform::Window> window() const { return window_; }
  void setWindow(std::shared_ptr<platform::Window> window) { window_ = std::move(window); }

 private:
  std::shared_ptr<platform::Window> window_;
};

}  // namespace demo
