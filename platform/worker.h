#pragma once
// Work that can block (file syncs, unpacking, signature checks, calls to
// other processes) runs off the run loop's thread, so that the loop, and the
// game's frame it shares, never waits for it. What the work found comes back
// as a task on the run loop.
#include <deque>
#include <functional>
#include <memory>

namespace platform {

// Runs work off the run loop's thread, then done (if any) on the run loop.
// The backend decides where: the GLib-based ones on a worker thread, the
// headless one as one task of its virtual run loop (tests stay
// single-threaded and ordered). Call it from the run loop's thread.
void runInBackground(std::function<void()> work, std::function<void()> done = {});

// The worker threads behind runInBackground: work runs on one of a few
// threads kept for the process, done through postToMainContext.
void runOnWorkerThread(std::function<void()> work, std::function<void()> done);

// Tasks that must run one at a time and in the order given (writes to one
// file). Each task's work runs in the background, its done on the run loop;
// tasks added while one runs go together in the next background run. Used
// from the run loop's thread only.
class SerialWork {
 public:
  void add(std::function<void()> work, std::function<void()> done = {});
  // Whether a task is waiting or running.
  bool busy() const { return queue_->running; }

 private:
  struct Task {
    std::function<void()> work, done;
  };
  struct Queue {
    std::deque<Task> tasks;
    bool running = false;
  };
  static void next(const std::shared_ptr<Queue>& queue);
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
};

}  // namespace platform
