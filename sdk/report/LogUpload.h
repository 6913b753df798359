#pragma once
// Uploads to the log endpoint. Each connection keeps its own answer buffer, so
// two uploads in flight never mix their answers. Queued uploads go one after
// another, so the server receives a split batch in order.
#include <deque>
#include <memory>
#include <string>

namespace kelo {

class LogUploadQueue {
 public:
  static LogUploadQueue& shared();
  // Sends now when nothing queued is in flight, else after the uploads before it.
  void enqueue(const std::string& body);
  // Starts an upload at once, outside the queue.
  void post(const std::string& body);
  bool busy() const { return inFlight_; }

 private:
  void sendNext();
  void start(const std::string& body, bool queued);
  std::deque<std::string> pending_;
  bool inFlight_ = false;
};

}  // namespace kelo
