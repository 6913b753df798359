#pragma once
// A TLS client on a blocking socket to 127.0.0.1, for tests that need what the
// libsoup helper hides: headers of their own, the answer's headers, several
// clients on threads, the moment a connection closes. The certificate is not
// checked: these tests are about the server's handling of connections.
#include <chrono>
#include <functional>
#include <map>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace kelo::test {

// A TCP connection to 127.0.0.1:port; -1 when refused.
int connectTcp(int port);

struct RawAnswer {
  int status = 0;  // 0: no complete answer
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class RawTlsClient {
 public:
  explicit RawTlsClient(int port);
  ~RawTlsClient();
  RawTlsClient(const RawTlsClient&) = delete;
  RawTlsClient& operator=(const RawTlsClient&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  bool write(const std::string& bytes);
  // Reads until `done(text so far)` holds, the peer closes, or `limit` passes.
  std::string readUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit);
  // One answer with a Content-Length body.
  RawAnswer readAnswer(std::chrono::milliseconds limit);
  // The plaintext of the next TLS record the server sent (one SSL_read never
  // returns more than one): what the server wrote as one piece. Empty when
  // nothing came within `limit` or the connection closed.
  std::string readRecord(std::chrono::milliseconds limit);
  // Whether the server closed the connection within `limit` (reading and dropping what arrives).
  bool closedWithin(std::chrono::milliseconds limit);

 private:
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool connected_ = false;
};

}  // namespace kelo::test
