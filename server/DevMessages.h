#pragma once
// A request as the routes see it and the answer they give, independent of the
// HTTP library that carries them.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelo {

struct DevRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> query;  // form-decoded
  std::string body;
  std::string contentType;
  std::string clientAddress;  // the peer's IP address ("" when dispatched in process)
  std::string id;             // names the request in the log and the X-Request-Id answer header
  std::chrono::steady_clock::time_point received{};  // when its headers were in
  // Whether the client has already gone (a cheap check, made before working
  // on the request); empty when it cannot be told.
  std::function<bool()> clientLeft;
  std::string ifNoneMatch;    // the If-None-Match header, as sent
  std::string cookie;         // the Cookie header, as sent
};

// An answer body that is written while it is being read (server-sent events).
// The HTTP side reads it on a polling thread, never waiting: when nothing is
// ready it sets the connection aside and asks to be woken.
class DevStream {
 public:
  virtual ~DevStream() = default;
  enum class Read { data, nothing, ended };
  // Moves up to `max` bytes of what is ready into `out`.
  virtual Read read(std::string& out, size_t max) = 0;
  // `wake` is called once (any thread, possibly at once) when more is ready or
  // the stream has ended. One waiter at a time.
  virtual void whenReady(std::function<void()> wake) = 0;
  // The connection is gone: no wake is to be called any more.
  virtual void closed() = 0;
};

struct DevResponse {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // beside the ones every answer carries
  // Why the request failed, for the request log only (never sent): e.g. the
  // store's error text. Empty: the error code of the body, if any. A cause
  // beginning with "database" counts as a database error in the metrics.
  std::string cause;
  // Set: the body is this stream (written as it comes, the length unknown).
  std::shared_ptr<DevStream> stream;

  static DevResponse json(int status, const std::string& jsonText);
  // {"error": code, "message": message}
  static DevResponse error(int status, const std::string& code, const std::string& message);
  static DevResponse html(int status, const std::string& text);
};

}  // namespace kelo
