/*
 * Stands in for the network: a test starts connections through the transport and then scripts
 * their responses, data and endings by hand. Each scripted event is posted to the run loop, so the
 * delegate hears of it later and in order, not inside the scripting call. Once an ending is
 * queued, further events are dropped.
 */
#include "platform/headless/fake_transport.h"

#include "platform/backend.h"

namespace platform::headless {

FakeConnection::FakeConnection(URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate)
    : request_(std::move(request)), delegate_(std::move(delegate)) {}

// Events already queued are dropped too, since each checks done_ when it runs.
void FakeConnection::cancel() {
  if (done_) return;
  cancelled_ = true;
  done_ = true;
  delegate_.reset();
}

void FakeConnection::deliver(std::function<void(URLConnectionDelegate&, URLConnection&)> step, bool last) {
  if (ended_) return;
  if (last) ended_ = true;
  std::weak_ptr<FakeConnection> weak = weak_from_this();
  // Keeps the connection alive until the posted step has run.
  auto self = shared_from_this();
  platform::runLoop().post([self, step = std::move(step), last] {
    if (self->done_) return;
    // A local copy, because the member is cleared before the last step, and a step may also call
    // cancel, which clears it.
    auto delegate = self->delegate_;
    if (last) {
      self->done_ = true;
      self->delegate_.reset();
    }
    if (delegate) step(*delegate, *self);
  });
}

void FakeConnection::respond(int statusCode) {
  URLResponse response{statusCode, request_.url};
  deliver([response](URLConnectionDelegate& d, URLConnection& c) { d.connectionDidReceiveResponse(c, response); },
          false);
}

void FakeConnection::sendData(const std::string& chunk) {
  deliver([chunk](URLConnectionDelegate& d, URLConnection& c) { d.connectionDidReceiveData(c, chunk); }, false);
}

void FakeConnection::finish() {
  deliver([](URLConnectionDelegate& d, URLConnection& c) { d.connectionDidFinishLoading(c); }, true);
}

void FakeConnection::fail(const std::string& description, int code) {
  Error error{code, description};
  deliver([error](URLConnectionDelegate& d, URLConnection& c) { d.connectionDidFailWithError(c, error); }, true);
}

void FakeConnection::reply(int statusCode, const std::vector<std::string>& chunks) {
  respond(statusCode);
  for (const auto& chunk : chunks) sendData(chunk);
  finish();
}

std::shared_ptr<URLConnection> FakeTransport::start(const URLRequest& request,
                                                    std::shared_ptr<URLConnectionDelegate> delegate) {
  auto connection = std::make_shared<FakeConnection>(request, std::move(delegate));
  connections_.push_back(connection);
  // The hook can script a reply at once, before the caller has the connection; the events wait on
  // the run loop.
  if (onStart_) onStart_(*connection);
  return connection;
}

// Finished and cancelled connections are included, in the order they started.
std::vector<std::shared_ptr<FakeConnection>> FakeTransport::matching(const std::string& urlPart) const {
  std::vector<std::shared_ptr<FakeConnection>> found;
  for (const auto& c : connections_)
    if (c->request().url.find(urlPart) != std::string::npos) found.push_back(c);
  return found;
}

}  // namespace platform::headless
