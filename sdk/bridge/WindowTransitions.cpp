/*
 * Builds the window animations but starts none: the caller adds the transition to a layer. The
 * delegate is held weakly, so a running animation does not keep its window's view alive.
 */
#include "sdk/bridge/WindowTransitions.h"

namespace kelo {

namespace {
constexpr double kWindowTransitionSeconds = 0.3;
}  // namespace

std::shared_ptr<platform::Transition> makeSlideInTransition(std::weak_ptr<platform::TransitionDelegate> delegate) {
  auto transition = std::make_shared<platform::Transition>();
  transition->delegate = std::move(delegate);
  transition->duration = kWindowTransitionSeconds;
  transition->type = platform::kTransitionMoveIn;
  transition->subtype = platform::kTransitionFromRight;
  transition->setValue("animationIn", "animIn");
  return transition;
}

std::shared_ptr<platform::Transition> makeSlideOutTransition(std::weak_ptr<platform::TransitionDelegate> delegate,
                                                             const std::string& marker) {
  auto transition = std::make_shared<platform::Transition>();
  transition->delegate = std::move(delegate);
  transition->duration = kWindowTransitionSeconds;
  transition->type = platform::kTransitionPush;
  transition->subtype = platform::kTransitionFromLeft;
  // WindowCloser reads this key when the transition stops and acts only on "closeByChangePage" and
  // "closeWindow". A slide-in has no "animOut" value and is passed over there.
  transition->setValue(marker, "animOut");
  return transition;
}

}  // namespace kelo
