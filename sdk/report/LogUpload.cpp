#include "sdk/report/LogUpload.h"

#include "platform/url_connection.h"
#include "sdk/report/KeloSDKManager.h"
#include "sdk/util/Settings.h"

namespace kelo {

namespace {

class UploadConnection : public platform::URLConnectionDelegate {
 public:
  explicit UploadConnection(std::function<void()> onEnd) : onEnd_(std::move(onEnd)) {}

  void connectionDidReceiveResponse(platform::URLConnection&, const platform::URLResponse&) override {
    buffer_.clear();
  }
  void connectionDidReceiveData(platform::URLConnection&, const std::string& data) override { buffer_ += data; }
  void connectionDidFinishLoading(platform::URLConnection&) override {
    KeloSDKManager::getInstance().handleAnswer(buffer_);
    end();
  }
  void connectionDidFailWithError(platform::URLConnection&, const platform::Error& error) override {
    KeloSDKManager::getInstance().handleFailure(error.localizedDescription);
    end();
  }

 private:
  void end() {
    if (onEnd_) std::exchange(onEnd_, nullptr)();
  }
  std::string buffer_;
  std::function<void()> onEnd_;
};

}  // namespace

LogUploadQueue& LogUploadQueue::shared() {
  static LogUploadQueue* queue = new LogUploadQueue();
  return *queue;
}

void LogUploadQueue::enqueue(const std::string& body) {
  pending_.push_back(body);
  if (!inFlight_) sendNext();
}

void LogUploadQueue::post(const std::string& body) { start(body, false); }

void LogUploadQueue::sendNext() {
  if (pending_.empty()) return;
  std::string body = std::move(pending_.front());
  pending_.pop_front();
  inFlight_ = true;
  start(body, true);
}

void LogUploadQueue::start(const std::string& body, bool queued) {
  platform::URLRequest request;
  request.url = apiURL("/index.php?r=log/logs");
  request.method = "POST";
  request.contentType = "text/plain";
  request.body = body;
  request.timeoutSeconds = settings().logTimeoutSeconds;
  std::function<void()> onEnd;
  if (queued) {
    onEnd = [this] {
      inFlight_ = false;
      sendNext();
    };
  }
  platform::transport().start(request, std::make_shared<UploadConnection>(std::move(onEnd)));
}

}  // namespace kelo
