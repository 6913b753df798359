#pragma once
// The backend chosen once at start-up: it attaches peers to views and supplies
// the run loop. Without a backend views are plain models.
#include <memory>
#include <string>

#include "platform/run_loop.h"
#include "platform/view.h"
#include "platform/worker.h"

namespace platform {

class Backend {
 public:
  virtual ~Backend() = default;
  // A peer for a new view of the given kind (nothing: the view is not shown).
  virtual std::unique_ptr<ViewPeer> makePeer(View& view, ViewKind kind) = 0;
  virtual RunLoop& runLoop() = 0;
  // Where runInBackground's work goes: a worker thread, its end posted to
  // GLib's main context (a backend on another loop hands it over its own way).
  virtual void runInBackground(std::function<void()> work, std::function<void()> done) {
    runOnWorkerThread(std::move(work), std::move(done));
  }
  // Why web views here cannot work as pages expect (the engine lacks a part it
  // needs); empty when they can.
  virtual std::string webContentProblem() { return {}; }
};

void setBackend(std::shared_ptr<Backend> backend);
Backend* backend();
// The backend's run loop (a simple real-time loop on GLib when no backend is set).
RunLoop& runLoop();

}  // namespace platform
