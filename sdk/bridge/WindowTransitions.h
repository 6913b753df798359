#pragma once
// The animations the SDK's windows come and go with.
#include <memory>
#include <string>

#include "platform/transition.h"

namespace kelo {

// 0.3 s, moving in from the right; marked "animationIn" under "animIn".
std::shared_ptr<platform::Transition> makeSlideInTransition(std::weak_ptr<platform::TransitionDelegate> delegate = {});
// 0.3 s, pushed out to the left; marked with marker under "animOut".
std::shared_ptr<platform::Transition> makeSlideOutTransition(std::weak_ptr<platform::TransitionDelegate> delegate,
                                                             const std::string& marker);

}  // namespace kelo
