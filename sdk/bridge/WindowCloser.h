#pragma once
// The closing of windows on a host view: the window slides out to the left,
// hidden at once, and is taken off the stack when its transition ends; closing
// the last window takes the SDK off the screen. One closer per web view, which
// is the delegate of the transitions it starts.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/transition.h"
#include "platform/view.h"

namespace kelo {

class KeloWebView;

class WindowCloser {
 public:
  // Slides the web view itself out; the window below it comes to the front.
  void closeByChangePage(KeloWebView& self);
  // Slides out the window the player sees on top, and with it the SDK.
  void closeWindow(KeloWebView& self);
  // The end of a transition self was the delegate of.
  void transitionDidStop(KeloWebView& self, const platform::Transition& transition);

 private:
  void hide(KeloWebView& self, const std::shared_ptr<platform::View>& window, const std::string& marker);
  // The window the transition hid; forgets it and transitions already gone.
  std::shared_ptr<platform::View> takeHiddenWindow(const platform::Transition& transition);

  // The close transitions running, each with the window it hid.
  std::vector<std::pair<std::weak_ptr<platform::Transition>, std::weak_ptr<platform::View>>> closing_;
};

}  // namespace kelo
