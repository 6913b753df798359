// The SDK's screens over a game window that is no GTK window: a borderless
// window of the SDK kept over the game's X11 window, shown while a screen is
// up and hidden otherwise, so that the game has its window and input back.
#include "sdk/gtk/GameWindowCover.h"

#include "kelo/KeloGtk.h"
#include "platform/gtk/foreign_window.h"
#include "platform/log.h"
#include "sdk/facade/RootView.h"

namespace kelo {
namespace gtk {

namespace {

struct Cover {
  std::unique_ptr<platform::ForeignWindowCover> window;
  std::shared_ptr<RootView> root;
  bool goneTold = false;
};

Cover& cover() {
  static Cover* instance = new Cover();
  return *instance;
}

// A screen, an alert or a cashier lies in the game's view.
bool screenUp(void*) {
  const auto& root = cover().root;
  return root && root->view() && !root->view()->subviews().empty();
}

void step() {
  Cover& c = cover();
  if (!c.window || c.window->follow(screenUp(nullptr)) || c.goneTold) return;
  c.goneTold = true;
  platform::logLine(platform::LogLevel::Warning,
                    "KeloSDK: the game's X11 window is gone; the SDK's screens are hidden with it");
}

}  // namespace

std::shared_ptr<RootView> coverX11Window(unsigned long xid) {
  std::string error;
  auto window = platform::ForeignWindowCover::overX11(xid, &error);
  if (!window) {
    platform::logLine(platform::LogLevel::Error, "KeloSDK: kelo::gtk::attachX11: " + error + "; no screen can show");
    return nullptr;
  }
  auto root = attach(static_cast<GtkWindow*>(window->gtkWindow()));
  if (!root) return nullptr;
  dropGameWindowCover();
  Cover& c = cover();
  c.window = std::move(window);
  c.root = root;
  c.window->followOnLoop(screenUp, nullptr);
  return root;
}

void followGameWindow() { step(); }

void dropGameWindowCover() {
  Cover& c = cover();
  if (c.window) c.window->follow(false);
  c.window.reset();
  c.root.reset();
  c.goneTold = false;
}

}  // namespace gtk
}  // namespace kelo
