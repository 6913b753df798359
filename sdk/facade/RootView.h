#pragma once
// What a kelo::RootView handle holds: the platform view of the game's window
// that the host view is added to.
#include <memory>

#include "platform/view.h"

namespace kelo {

class RootView {
 public:
  explicit RootView(std::shared_ptr<platform::View> view) : view_(std::move(view)) {}
  const std::shared_ptr<platform::View>& view() const { return view_; }

 private:
  std::shared_ptr<platform::View> view_;
};

}  // namespace kelo
