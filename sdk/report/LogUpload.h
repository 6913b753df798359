#pragma once
// Uploads to the log endpoint. Each connection keeps its own answer buffer, so
// two uploads in flight never mix their answers. Queued uploads (the parts of
// batches) go one after another, so the server receives them in order; a
// single event goes at once, whatever is queued.
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "kelo/KeloSdkDelegate.h"

namespace kelo {

class SdkEnvironment;

struct LogUpload {
  std::string body;
  // Told once how the upload ended: delivered means a 2xx answer arrived.
  std::function<void(bool delivered)> onEnd;
};

// Told of every upload's outcome, before the upload's own onEnd: the answer's
// text when one arrived (whatever its status), or why none did; then, for an
// upload not delivered, the failure to tell the game.
struct LogUploadObserver {
  std::function<void(const std::string& answer)> answered;
  std::function<void(const std::string& failure)> failed;
  std::function<void(KeloErrorCode code, const std::string& message)> notDelivered;
};

class LogUploadQueue {
 public:
  // Uploads go to the environment's API server over its transport.
  explicit LogUploadQueue(std::shared_ptr<SdkEnvironment> environment) : environment_(std::move(environment)) {}
  // Replaces the observer (set by the one who reads the server's answers).
  void setObserver(LogUploadObserver observer) { observer_ = std::move(observer); }
  // Sends once the queued uploads before it have been answered. When one of
  // them is not delivered, the ones queued behind it are not sent either (they
  // end undelivered at once): a later part of a batch never arrives before an
  // earlier one.
  void enqueue(LogUpload upload);
  // Starts an upload at once, outside the queue.
  void post(LogUpload upload);

 private:
  void sendNext();
  void queuedEnded(bool delivered);
  void start(const std::string& body, std::function<void(bool)> onEnd);
  std::shared_ptr<SdkEnvironment> environment_;
  LogUploadObserver observer_;
  std::deque<LogUpload> pending_;
  bool inFlight_ = false;
  // Gone with the queue: the end of a queued upload that comes later is dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kelo
