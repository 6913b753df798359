/*
 * Tracks the app's windows in the order they were added, the key window, the screen bounds and the
 * handler for opening URLs. A window joins through makeKeyAndVisible, which needs it to be held by
 * a shared_ptr and does nothing otherwise. The window list owns its entries, while the key window
 * is only a weak reference.
 */
#include "platform/application.h"

#include <algorithm>

#include "platform/alert_view.h"

namespace platform {

Window::Window(Rect frame) : View(frame, ViewKind::Window) {}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
  if (root_ == controller) return;
  // The old view is taken out only while it still sits in this window; one that has moved to
  // another parent stays there.
  if (root_ && root_->isViewLoaded() && root_->view()->superview() == this) root_->view()->removeFromSuperview();
  root_ = std::move(controller);
  if (!root_) return;
  auto content = root_->view();
  Rect f = frame();
  // The content is placed in the window's own coordinates, hence the zero origin: a window at (10,
  // 20) sized 320 by 480 gives (0, 0, 320, 480).
  content->setFrame({0, 0, f.width, f.height});
  addSubview(content);
}

void Window::makeKeyAndVisible() {
  auto self = std::static_pointer_cast<Window>(weak_from_this().lock());
  if (!self) return;
  Application::getInstance().addWindow(self);
  Application::getInstance().setKeyWindow(self);
  setHidden(false);
  // Becoming key may show a window that was never hidden: tell its peer.
  if (peer()) peer()->hiddenChanged();
}

Application& Application::getInstance() {
  static Application app;
  return app;
}

void Application::addWindow(std::shared_ptr<Window> window) {
  if (!window) return;
  if (std::find(windows_.begin(), windows_.end(), window) != windows_.end()) return;
  windows_.push_back(std::move(window));
}

void Application::removeWindow(const Window* window) {
  if (key_.lock().get() == window) key_.reset();
  std::erase_if(windows_, [window](const auto& w) { return w.get() == window; });
}

void Application::setKeyWindow(std::shared_ptr<Window> window) {
  if (window) addWindow(window);
  key_ = window;
}

bool Application::openURL(const std::string& url) {
  if (!openURL_) return false;
  auto handler = openURL_;  // the handler may replace itself
  return handler(url);
}

void Application::reset() {
  windows_.clear();
  key_.reset();
  screen_.reset();
  openURL_ = nullptr;
  // Only the record of shown alerts is emptied; alerts still on screen remain in the visible list.
  clearShownAlerts();
}

}  // namespace platform
