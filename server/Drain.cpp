// Draining the server before it stops (on SIGTERM): readiness turns false,
// the listener is shut, and the requests already taken are answered.
#include <chrono>
#include <string>

#include "server/ConsoleFeed.h"
#include "server/DevServer.h"

namespace kelo {

bool DevServer::ready() const { return running_ && !draining_; }

std::string DevServer::metricsText() const { return metrics_.text(http_.gauges()); }

void DevServer::beginDrain() {
  if (!running_ || draining_.exchange(true)) return;
  note("draining: new connections refused");
  http_.beginDrain();
  // Live streams end, so their connections close like the others.
  if (consoleFeed_) consoleFeed_->close();
}

size_t DevServer::drain(double timeoutSeconds) {
  beginDrain();
  const auto start = std::chrono::steady_clock::now();
  const size_t left = http_.waitForConnections(
      start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeoutSeconds)));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  note("drained in " + std::to_string(took) + " s; connections left open: " + std::to_string(left));
  return left;
}

}  // namespace kelo
