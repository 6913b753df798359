/*
 * Builds the demo's window with its root controller, and gives that controller a callback which
 * attaches the SDK to the window.
 */
#include "demo/app/MainInterface.h"

#include "kelo/KeloGtk.h"
#include "platform/application.h"
#include "platform/gtk/gtk_backend.h"

namespace demo {

std::shared_ptr<ViewController> loadMainInterface(AppDelegate& appDelegate) {
  auto bounds = platform::Application::getInstance().mainScreenBounds().value_or(platform::Rect{0, 0, 960, 540});
  auto window = std::make_shared<platform::Window>(bounds);
  // The SDK's screens lie over the window, as over any game's GTK window.
  std::weak_ptr<platform::Window> weakWindow = window;
  // The weak capture keeps this callback from prolonging the window's life; once the window is
  // gone, attach receives nullptr instead of a stale handle.
  auto controller = std::make_shared<ViewController>([weakWindow](const std::shared_ptr<platform::View>&) {
    auto shown = weakWindow.lock();
    return kelo::gtk::attach(shown ? static_cast<GtkWindow*>(platform::gtkWindowHandle(*shown)) : nullptr);
  });
  window->setRootViewController(controller);
  window->makeKeyAndVisible();
  appDelegate.setWindow(window);
  return controller;
}

}  // namespace demo
