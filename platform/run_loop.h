#pragma once
// The main run loop: deferred tasks, timers and the device clock.
#include <cstdint>
#include <functional>

namespace platform {

using TimerId = std::uint64_t;

class RunLoop {
 public:
  virtual ~RunLoop() = default;
  // Runs fn on the main loop after the current work.
  virtual void post(std::function<void()> fn) = 0;
  // Runs fn once after `seconds`; returns an id for cancelTimer.
  virtual TimerId addTimer(double seconds, std::function<void()> fn) = 0;
  virtual void cancelTimer(TimerId id) = 0;
  // Device clock: seconds since 1 January 1970 (virtual on the headless backend).
  virtual double now() const = 0;
};

}  // namespace platform
