#pragma once
// An HTTPS server on 127.0.0.1 that answers every request with one package
// archive, or fails to in a chosen way. It speaks just enough HTTP/1.1 by hand
// (one request per connection) to cut a body short, leave a request
// unanswered or send an error page; it serves from threads of its own, so the
// client under test has the GLib main loop to itself.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestCertificates.h"

typedef struct _GSocketListener GSocketListener;
typedef struct _GSocketConnection GSocketConnection;
typedef struct _GCancellable GCancellable;
typedef struct _GTlsCertificate GTlsCertificate;

namespace kelo::test {

enum class ServerFault {
  None,                   // 200, the whole package
  CutMidBody,             // Content-Length of the whole package, half of it sent, TLS closed cleanly
  CutMidBodyAbruptly,     // the same, but the TCP connection is shut without a TLS close
  CutWithoutLength,       // no Content-Length, half the package, then a clean close
  ServerError,            // 500 with an HTML page
  Silent,                 // reads the request and answers nothing until the client leaves
  StallMidBody,           // headers and half the package, then nothing until the client leaves
  SlowButSteady,          // the package in small pieces, one every 0.25 s, for about 5 s in all
  Redirect,               // 302 to the address given with setRedirect
};

class MisbehavingServer {
 public:
  // Listens on 127.0.0.1 on a free port with this certificate; throws when it cannot.
  explicit MisbehavingServer(const ServerCertificate& certificate);
  // The same server speaking plain HTTP.
  MisbehavingServer();
  ~MisbehavingServer();
  MisbehavingServer(const MisbehavingServer&) = delete;
  MisbehavingServer& operator=(const MisbehavingServer&) = delete;

  void setFault(ServerFault fault);
  void setPackage(std::string body);
  void setRedirect(std::string location);

  int port() const { return port_; }
  std::string baseUrl() const {
    return std::string(certificate_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }
  // Requests read whole (TLS handshakes the client refused do not count).
  int requests() const { return requests_.load(); }
  std::string lastRequestLine() const;

 private:
  void listen();
  void acceptLoop();
  void serve(GSocketConnection* connection);

  GTlsCertificate* certificate_ = nullptr;
  GSocketListener* listener_ = nullptr;
  GCancellable* stop_ = nullptr;
  int port_ = 0;
  std::atomic<int> requests_{0};
  mutable std::mutex mutex_;
  ServerFault fault_ = ServerFault::None;
  std::string package_;
  std::string redirect_;
  std::string lastRequestLine_;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

}  // namespace kelo::test
