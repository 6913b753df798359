#include "sdk/bridge/WindowCloser.h"

#include "sdk/bridge/KeloWebView.h"
#include "sdk/bridge/WindowTags.h"
#include "sdk/bridge/WindowTransitions.h"

namespace kelo {

void WindowCloser::hide(KeloWebView& self, const std::shared_ptr<platform::View>& window, const std::string& marker) {
  auto transition = makeSlideOutTransition(std::static_pointer_cast<platform::TransitionDelegate>(self.self()), marker);
  closing_.emplace_back(transition, window);
  window->layer().addAnimation(transition);
  window->setHidden(true);
}

void WindowCloser::closeByChangePage(KeloWebView& self) { hide(self, self.self(), "closeByChangePage"); }

void WindowCloser::closeWindow(KeloWebView& self) {
  auto parent = self.parentView();
  if (!parent) return;
  if (self.tag() == kRegisterWindowTag) {
    if (auto login = parent->loginView(); login && login->superview() == &parent->hostView()) login->removeFromSuperview();
  }
  // The window the player sees on top: a page still loading (a show call
  // made from a cancel callback) or one already closing is not on screen.
  std::shared_ptr<platform::View> shown;
  const auto& windows = parent->hostView().subviews();
  for (auto it = windows.rbegin(); it != windows.rend() && !shown; ++it)
    if (!(*it)->isHidden()) shown = *it;
  auto top = std::dynamic_pointer_cast<KeloWebView>(shown);
  if (!top) return;  // the pay web view (or nothing) on top: nothing closes
  hide(self, top, "closeWindow");
}

std::shared_ptr<platform::View> WindowCloser::takeHiddenWindow(const platform::Transition& transition) {
  std::shared_ptr<platform::View> hidden;
  for (auto it = closing_.begin(); it != closing_.end();) {
    auto running = it->first.lock();
    if (running.get() == &transition) hidden = it->second.lock();
    if (!running || running.get() == &transition) it = closing_.erase(it);
    else ++it;
  }
  return hidden;
}

// The end of a close transition removes the window it hid (not whatever is on
// top by then). "closeWindow" then takes the SDK off the screen, unless a page
// was stacked above the hidden window (a show call made from a cancel callback
// or during the transition): that page stays on screen.
void WindowCloser::transitionDidStop(KeloWebView& self, const platform::Transition& transition) {
  auto marker = transition.valueForKey("animOut");
  if (!marker || (*marker != "closeByChangePage" && *marker != "closeWindow")) return;
  auto keep = self.self();
  std::shared_ptr<platform::View> hidden = takeHiddenWindow(transition);
  auto parent = self.parentView();
  if (!parent) return;
  bool pageAbove = false;
  platform::View& host = parent->hostView();
  if (hidden && hidden->superview() == &host) {
    pageAbove = host.subviews().back() != hidden;
    hidden->removeFromSuperview();
  }
  if (*marker == "closeWindow" && !pageAbove) {
    host.removeFromSuperview();
    self.services().env().events().hostViewMayHaveLeft();
  }
}

}  // namespace kelo
