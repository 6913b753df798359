/*
 * Runs work on background threads, through the backend's own runner when there is a backend, else
 * through a small pool that posts completions to the main context. SerialWork builds on this to
 * run tasks in order, a batch at a time, finishing one batch's completions before starting the
 * next.
 */
#include "platform/worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/backend.h"
#include "platform/common/background_priority.h"
#include "platform/common/per_process.h"
#include "platform/glib_run_loop.h"

namespace platform {
namespace {

// A few threads kept for the process, started as work comes. They are never
// joined: like the run loop, the pool lives until the process ends.
class WorkerPool {
 public:
  void add(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    // With all four threads busy, a fifth task stays queued until one of them returns to the wait
    // in serve().
    if (idle_ == 0 && threads_ < kMaxThreads) {
      ++threads_;
      std::thread([this] { serve(); }).detach();
    } else {
      wake_.notify_one();
    }
  }

 private:
  static constexpr int kMaxThreads = 4;

  void serve() {
    lowerThisThreadsPriority();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      wake_.wait(lock, [this] { return !tasks_.empty(); });
      --idle_;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // Unlocked while the task runs, so that others can add and take tasks meanwhile.
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  int threads_ = 0;
  int idle_ = 0;
};

// The process's pool (a forked child gets a pool of its own).
WorkerPool& pool() { return perProcess<WorkerPool>(); }

}  // namespace

void runOnWorkerThread(std::function<void()> work, std::function<void()> done) {
  pool().add([work = std::move(work), done = std::move(done)]() mutable {
    if (work) work();
    if (done) postToMainContext(std::move(done));
  });
}

void runInBackground(std::function<void()> work, std::function<void()> done) {
  if (Backend* b = backend()) {
    b->runInBackground(std::move(work), std::move(done));
    return;
  }
  runOnWorkerThread(std::move(work), std::move(done));
}

void SerialWork::add(std::function<void()> work, std::function<void()> done) {
  // Nothing locks the queue, so add must be called on the thread that runs the completions.
  queue_->tasks.push_back({std::move(work), std::move(done)});
  if (!queue_->running) next(queue_);
}

void SerialWork::next(const std::shared_ptr<Queue>& queue) {
  if (queue->tasks.empty()) {
    queue->running = false;
    return;
  }
  queue->running = true;
  // Takes all that is queued: B and C added while A runs form the next batch, and B's done then
  // waits for C's work too.
  auto batch = std::make_shared<std::deque<Task>>(std::move(queue->tasks));
  queue->tasks.clear();
  runInBackground(
      [batch] {
        for (auto& task : *batch)
          if (task.work) task.work();
      },
      [batch, queue] {
        for (auto& task : *batch)
          if (task.done) task.done();
        // running is still true during the done callbacks, so a task they add is only queued, and
        // starts here.
        next(queue);
      });
}

}  // namespace platform
