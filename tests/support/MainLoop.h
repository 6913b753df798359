#pragma once
// The default GLib main loop, run for tests that talk to real servers on
// 127.0.0.1 (the headless backend's virtual clock cannot speed those up).
#include <functional>

namespace kelo::test {

// Iterates the loop until done() holds or `seconds` have passed; true when done() held.
bool runMainLoopUntil(const std::function<bool()>& done, unsigned seconds = 20);
// Runs whatever the loop has ready, without waiting.
void drainMainLoop();

}  // namespace kelo::test
