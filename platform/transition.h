/*
 * Carries settings and animates nothing itself; values set by key are stored apart from the public
 * fields, so setValue("push", "type") leaves the type field unchanged.
 */
#pragma once
// A layer transition (CATransition): settings, string values under keys, and a
// delegate told when it stops.
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace platform {

inline constexpr const char* kTransitionMoveIn = "moveIn";
inline constexpr const char* kTransitionPush = "push";
inline constexpr const char* kTransitionFromRight = "fromRight";
inline constexpr const char* kTransitionFromLeft = "fromLeft";

class Transition;

class TransitionDelegate {
 public:
  virtual ~TransitionDelegate() = default;
  virtual void animationDidStop(const Transition& transition, bool finished) = 0;
};

class Transition {
 public:
  double duration = 0.25;
  std::optional<std::string> timingFunction;  // none: linear pacing
  std::string type;
  std::string subtype;
  // Weak, so a transition does not keep its delegate alive; lock it before calling.
  std::weak_ptr<TransitionDelegate> delegate;

  void setValue(const std::string& value, const std::string& key) { values_[key] = value; }
  // Returns a copy, and an absent key gives nothing, which differs from a stored empty string.
  std::optional<std::string> valueForKey(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace platform
