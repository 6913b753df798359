#pragma once
// A transport for tests: records every started request; the test answers each
// one. Every answer reaches the delegate through the run loop.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/url_connection.h"

namespace platform::headless {

class FakeConnection : public URLConnection, public std::enable_shared_from_this<FakeConnection> {
 public:
  FakeConnection(URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate);
  const URLRequest& request() const override { return request_; }
  void cancel() override;
  bool isCancelled() const { return cancelled_; }
  // Finished, failed or cancelled (as far as delivered messages go).
  bool isDone() const { return done_; }

  // Each call posts one step to the run loop; steps after the end are dropped.
  void respond(int statusCode);
  void sendData(const std::string& chunk);
  void finish();
  void fail(const std::string& description, int code = -1);
  // respond(statusCode), one sendData per chunk, finish().
  void reply(int statusCode, const std::vector<std::string>& chunks);
  void reply(int statusCode, const std::string& body) { reply(statusCode, std::vector<std::string>{body}); }

 private:
  void deliver(std::function<void(URLConnectionDelegate&, URLConnection&)> step, bool last);
  URLRequest request_;
  std::shared_ptr<URLConnectionDelegate> delegate_;
  bool cancelled_ = false;
  bool done_ = false;
  bool ended_ = false;  // the end has been posted
};

class FakeTransport : public Transport {
 public:
  std::shared_ptr<URLConnection> start(const URLRequest& request,
                                       std::shared_ptr<URLConnectionDelegate> delegate) override;
  const std::vector<std::shared_ptr<FakeConnection>>& connections() const { return connections_; }
  // The most recent connection; null when none.
  std::shared_ptr<FakeConnection> last() const { return connections_.empty() ? nullptr : connections_.back(); }
  // Connections whose URL contains text, oldest first.
  std::vector<std::shared_ptr<FakeConnection>> matching(const std::string& urlPart) const;
  // Called for every new connection (an automatic server).
  void setOnStart(std::function<void(FakeConnection&)> handler) { onStart_ = std::move(handler); }
  void clear() { connections_.clear(); }

 private:
  std::vector<std::shared_ptr<FakeConnection>> connections_;
  std::function<void(FakeConnection&)> onStart_;
};

}  // namespace platform::headless
