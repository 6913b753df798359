#pragma once
// The HTTPS side of the development server (libmicrohttpd): one thread polls
// every connection (accept, TLS, reading requests, writing answers); each
// complete request is handed to a pool of worker threads and its connection
// rests until the answer is ready, so a slow route (password hashing, the
// database) never holds up the others, and a connection's answers leave in the
// order of its requests.
//
// Protection against clients that hold on: a cap on open connections (the
// rest wait in the listen queue until one closes), an idle timeout, a deadline
// for a whole request to arrive, and a body limit checked against
// Content-Length before the body is read (413) and while a chunked body
// arrives (the connection is cut). Request bodies together stay within a
// budget: a body that would pass it is refused from its headers (503 with
// Retry-After), a chunked one is cut. Several polling threads share the
// connections, so TLS handshakes and slow clients on one do not hold up the
// quick requests of the others.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "server/ClientAddress.h"
#include "server/DevMessages.h"

namespace kelo {

struct HttpLimits {
  size_t maxBodyBytes = 1 << 20;
  // Bytes of request bodies held at once, counted from Content-Length when the
  // headers arrive (0: no budget).
  size_t maxBytesInFlight = size_t{128} << 20;
  // 0: what the descriptor limit leaves (see connectionsTheDescriptorsAllow).
  unsigned maxConnections = 0;
  // Threads that accept, shake hands and read requests (0: one a core).
  unsigned pollingThreads = 0;
  unsigned listenBacklog = 1024;
  unsigned idleTimeoutSeconds = 15;     // no byte in either direction
  double requestTimeoutSeconds = 30;    // from the end of the last answer (or the connect) to a complete request
  // Threads of the two pools (see HttpFrontend::IsSlow). The quick pool mostly
  // waits for the database (a commit waits for the disk), so it has several
  // threads a core. The slow pool computes (a password hash), then stores
  // what it computed: two threads a core keep every core hashing while some
  // wait for a commit (0: that many).
  unsigned workerThreads = 32;
  unsigned slowWorkerThreads = 0;
};

// What the HTTP side holds at one moment (for the metrics).
struct HttpGauges {
  size_t connections = 0;
  size_t requestBytes = 0;  // request bodies received and not yet answered
  size_t quickQueue = 0;    // requests waiting for a worker
  size_t hashingQueue = 0;  // requests waiting for a hashing worker
  bool draining = false;
};

// The slow pool's thread count for `limits`.
unsigned slowThreadCount(const HttpLimits& limits);
// The polling thread count for `limits`.
unsigned pollingThreadCount(const HttpLimits& limits);
// Connections that fit in the process's descriptor limit once `reserved`
// descriptors (files, database connections, the threads' own) are set aside;
// at least 1.
unsigned connectionsTheDescriptorsAllow(unsigned reserved);

// Where the server listens and whom it believes about its clients.
struct HttpSite {
  // An IPv4 or IPv6 address of this machine; "0.0.0.0" or "::" for all.
  std::string listenAddress = "127.0.0.1";
  // Proxies whose X-Forwarded-For names the client (DevRequest::clientAddress).
  TrustedProxies trustedProxies;
};

class HttpFrontend {
 public:
  // Runs on a worker thread.
  using Handler = std::function<DevResponse(const DevRequest&)>;
  // Whether a request is slow by design (a password hash): those have a pool
  // of their own, so a crowd of them does not hold up the quick ones.
  using IsSlow = std::function<bool(const DevRequest&)>;
  // Lines for the operator (resource exhaustion, refused bodies); any thread.
  using Note = std::function<void(const std::string&)>;

  HttpFrontend();
  ~HttpFrontend();
  HttpFrontend(const HttpFrontend&) = delete;
  HttpFrontend& operator=(const HttpFrontend&) = delete;

  // Listens on the site's address, port `port` (0: an ephemeral port) with
  // the PEM certificate chain and key. false with *error set on failure.
  bool start(int port, const std::string& certPem, const std::string& keyPem, const HttpLimits& limits,
             Handler handler, IsSlow isSlow, Note note, std::string* error, const HttpSite& site = {});
  // Finishes the requests being worked on, then closes every connection.
  void stop();
  int port() const;

  // Stops taking connections (the listening socket is shut: new ones are
  // refused), closes the connections resting between two requests, and closes
  // each other one once its current request is answered. Any thread.
  void beginDrain();
  // Waits until every connection has closed or `deadline` passed; the number
  // of connections still open.
  size_t waitForConnections(std::chrono::steady_clock::time_point deadline);
  HttpGauges gauges() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace kelo
