#pragma once
// A request as the routes see it and the answer they give, independent of the
// HTTP library that carries them.
#include <chrono>
#include <functional>
#include <map>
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

  static DevResponse json(int status, const std::string& jsonText);
  // {"error": code, "message": message}
  static DevResponse error(int status, const std::string& code, const std::string& message);
  static DevResponse html(int status, const std::string& text);
};

}  // namespace kelo
