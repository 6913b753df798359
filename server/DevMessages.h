#pragma once
// A request as the routes see it and the answer they give, independent of the
// HTTP library that carries them.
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
  std::string ifNoneMatch;    // the If-None-Match header, as sent
};

struct DevResponse {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // beside the ones every answer carries

  static DevResponse json(int status, const std::string& jsonText);
  // {"error": code, "message": message}
  static DevResponse error(int status, const std::string& code, const std::string& message);
  static DevResponse html(int status, const std::string& text);
};

}  // namespace kelo
