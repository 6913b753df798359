/*
 * Posts event bodies to the log endpoint and reports how each upload ended. Both enqueue() and
 * post() go through start(), which gives the request a connection object with its own copy of the
 * observer. Queued uploads form a chain: sendNext() starts one, its end calls queuedEnded(), and
 * that starts the next or drops the rest. The inFlight_ flag covers queued uploads only, so a
 * posted one neither waits for the queue nor moves it.
 */
#include "sdk/report/LogUpload.h"

#include <memory>
#include <utility>

#include "platform/url_connection.h"
#include "sdk/env/SdkEnvironment.h"

namespace kelo {

namespace {

class UploadConnection : public platform::URLConnectionDelegate {
 public:
  UploadConnection(const LogUploadObserver& observer, std::function<void(bool)> onEnd)
      : observer_(observer), onEnd_(std::move(onEnd)) {}

  void connectionDidReceiveResponse(platform::URLConnection&, const platform::URLResponse& response) override {
    buffer_.clear();
    status_ = response.statusCode;
  }
  void connectionDidReceiveData(platform::URLConnection&, const std::string& data) override { buffer_ += data; }
  void connectionDidFinishLoading(platform::URLConnection&) override {
    if (observer_.answered) observer_.answered(buffer_);
    // A 404 with a body thus reaches answered, then notDelivered, then ends with false; a 204 ends
    // with true.
    const bool delivered = status_ >= 200 && status_ < 300;
    if (!delivered && observer_.notDelivered)
      observer_.notDelivered(KeloErrorCode::UploadFailed,
                             "event upload refused: the log endpoint answered with status " + std::to_string(status_));
    end(delivered);
  }
  void connectionDidFailWithError(platform::URLConnection&, const platform::Error& error) override {
    if (observer_.failed) observer_.failed(error.localizedDescription);
    if (observer_.notDelivered)
      observer_.notDelivered(error.code == platform::kErrorServerCertificateUntrusted
                                 ? KeloErrorCode::ServerCertificateUntrusted
                                 : KeloErrorCode::NetworkUnreachable,
                             "event upload failed: " + error.localizedDescription);
    end(false);
  }

 private:
  void end(bool delivered) {
    // The callback is taken out before it runs, so a second end finds none and cannot report
    // twice.
    if (onEnd_) std::exchange(onEnd_, nullptr)(delivered);
  }
  LogUploadObserver observer_;
  std::string buffer_;
  int status_ = 0;
  std::function<void(bool)> onEnd_;
};

}  // namespace

void LogUploadQueue::start(const std::string& body, std::function<void(bool)> onEnd) {
  platform::URLRequest request;
  request.url = environment_->apiURL("/index.php?r=log/logs");
  request.method = "POST";
  request.contentType = "text/plain";
  request.body = body;
  request.timeoutSeconds = environment_->settings().logTimeoutSeconds;
  environment_->transport().start(request, std::make_shared<UploadConnection>(observer_, std::move(onEnd)));
}

void LogUploadQueue::enqueue(LogUpload upload) {
  pending_.push_back(std::move(upload));
  if (!inFlight_) sendNext();
}

void LogUploadQueue::post(LogUpload upload) { start(upload.body, std::move(upload.onEnd)); }

void LogUploadQueue::sendNext() {
  if (pending_.empty()) return;
  LogUpload upload = std::move(pending_.front());
  pending_.pop_front();
  inFlight_ = true;
  start(upload.body, [this, alive = std::weak_ptr<bool>(alive_), onEnd = std::move(upload.onEnd)](bool delivered) {
    if (onEnd) onEnd(delivered);
    // onEnd may have destroyed the queue, so its members are touched only while alive_ still
    // exists.
    if (alive.lock()) queuedEnded(delivered);
  });
}

void LogUploadQueue::queuedEnded(bool delivered) {
  inFlight_ = false;
  if (!delivered) {
    // Moved out first, so a callback that enqueues changes the new, empty queue and not the one
    // being walked.
    auto dropped = std::exchange(pending_, {});
    for (auto& upload : dropped)
      if (upload.onEnd) upload.onEnd(false);
  }
  sendNext();
}

}  // namespace kelo
