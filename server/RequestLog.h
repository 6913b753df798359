#pragma once
// The request log: one JSON object a line, one line a request, plus lines for
// the operator. Every value is JSON-escaped, so a line is always one line
// whatever a client sends.
#include <string>

namespace kelo {

struct RequestRecord {
  std::string id;
  std::string client;
  std::string method;
  std::string route;   // the route table's name for it ("other" when none matched)
  std::string target;  // path and query, secret values elided
  int status = 0;
  double latencySeconds = 0;  // from the request's headers to its answer
  size_t bytesIn = 0;         // request body
  size_t bytesOut = 0;        // answer body
  std::string cause;          // why it failed; "" when it did not
};

// {"time": ..., "id": ..., "client": ..., "method": ..., "route": ...,
//  "target": ..., "status": ..., "latency_ms": ..., "bytes_in": ...,
//  "bytes_out": ...[, "error": ...]}
std::string requestLogLine(const RequestRecord& record);
// {"time": ..., "note": text}
std::string noteLogLine(const std::string& text);

// The id a client offered in X-Request-Id when it is 1 to 64 characters of
// [A-Za-z0-9._-]; otherwise a new id, unique within the process and unlikely
// to repeat across processes.
std::string requestIdFor(const char* offered);

}  // namespace kelo
