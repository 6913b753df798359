/*
 * Reads one HTTP request per connection and answers it whole or spoiled in the way the current
 * ServerFault asks. Both constructors end in listen(), which binds a port and starts the acceptor
 * thread; that thread hands each connection to a worker running serve(). Workers copy the fault,
 * package and redirect under mutex_, so the setters may be called while the server runs. One
 * cancellable, stop_, is passed to the accept, handshake, read and write calls, and cancelling it
 * lets the destructor join the threads.
 */
#include "tests/support/MisbehavingServer.h"

#include <gio/gio.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace kelo::test {
namespace {

constexpr const char* kErrorPage =
    "<!DOCTYPE html>\n<html><head><title>500 Internal Server Error</title></head>\n"
    "<body><h1>Internal Server Error</h1><p>The server could not complete the request.</p></body></html>\n";

// False once the peer has gone or stop_ is cancelled. The flush pushes out the bytes now, so a
// fault that follows finds them already sent.
bool writeAll(GOutputStream* out, const std::string& data, GCancellable* cancel) {
  gsize written = 0;
  return g_output_stream_write_all(out, data.data(), data.size(), &written, cancel, nullptr) &&
         g_output_stream_flush(out, cancel, nullptr);
}

// Blocks until the peer closes the connection (or the server stops).
void waitForPeerToLeave(GInputStream* in, GCancellable* cancel) {
  char buffer[1024];
  // A read gives 0 when the peer closes and -1 on an error or cancellation; both end the wait, and
  // whatever arrives before is dropped.
  while (g_input_stream_read(in, buffer, sizeof buffer, cancel, nullptr) > 0) {
  }
}

// A null length leaves Content-Length out. Lines in extra must each end in CRLF, because the blank
// line that closes the header block is added right after them.
std::string headers(const std::string& status, const std::string& type, const std::string* length,
                    const std::string& extra = "") {
  std::string text = "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nConnection: close\r\n" + extra;
  if (length) text += "Content-Length: " + *length + "\r\n";
  return text + "\r\n";
}

// Pieces of the body, sent apart from each other: slow, yet never idle for long.
constexpr int kSlowPieces = 20;
// 20 pieces with 250 ms before each make about 5 s in all.
constexpr auto kSlowPause = std::chrono::milliseconds(250);

}  // namespace

MisbehavingServer::MisbehavingServer(const ServerCertificate& certificate) {
  // One PEM text holds both parts, since GLib takes the private key from the same string as the
  // certificate.
  const std::string pem = certificate.certPem + "\n" + certificate.keyPem;
  GError* error = nullptr;
  certificate_ = g_tls_certificate_new_from_pem(pem.c_str(), -1, &error);
  if (!certificate_) {
    std::string why = error ? error->message : "bad PEM";
    g_clear_error(&error);
    throw std::runtime_error("test server certificate: " + why);
  }
  listen();
}

MisbehavingServer::MisbehavingServer() { listen(); }

void MisbehavingServer::listen() {
  GError* error = nullptr;
  listener_ = g_socket_listener_new();
  GInetAddress* loopback = g_inet_address_new_from_string("127.0.0.1");
  // Port 0 lets the system pick a free port, which is read back from the bound address below.
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  GSocketAddress* bound = nullptr;
  bool ok = g_socket_listener_add_address(listener_, address, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr,
                                          &bound, &error);
  g_object_unref(address);
  g_object_unref(loopback);
  if (!ok) {
    std::string why = error ? error->message : "cannot listen";
    g_clear_error(&error);
    g_object_unref(listener_);
    // Throwing out of a constructor means the destructor never runs, so what was acquired so far
    // is released here.
    if (certificate_) g_object_unref(certificate_);
    throw std::runtime_error("test server: " + why);
  }
  port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  stop_ = g_cancellable_new();
  // The thread starts last because it uses listener_ and stop_ at once.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

MisbehavingServer::~MisbehavingServer() {
  // The order matters: cancelling wakes blocked calls, joining the acceptor ends additions to
  // workers_, and the shared objects are released only after the last worker is done with them.
  g_cancellable_cancel(stop_);
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& worker : workers_)
    if (worker.joinable()) worker.join();
  g_socket_listener_close(listener_);
  g_object_unref(listener_);
  g_object_unref(stop_);
  if (certificate_) g_object_unref(certificate_);
}

void MisbehavingServer::setFault(ServerFault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  fault_ = fault;
}

void MisbehavingServer::setPackage(std::string body) {
  std::lock_guard<std::mutex> lock(mutex_);
  package_ = std::move(body);
}

void MisbehavingServer::setRedirect(std::string location) {
  std::lock_guard<std::mutex> lock(mutex_);
  redirect_ = std::move(location);
}

std::string MisbehavingServer::lastRequestLine() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastRequestLine_;
}

void MisbehavingServer::acceptLoop() {
  while (!g_cancellable_is_cancelled(stop_)) {
    GSocketConnection* connection = g_socket_listener_accept(listener_, nullptr, stop_, nullptr);
    if (!connection) continue;  // stopped, or a failed accept
    // Only the acceptor touches the list of workers until the destructor joins it.
    workers_.emplace_back([this, connection] {
      serve(connection);
      g_object_unref(connection);
    });
  }
}

void MisbehavingServer::serve(GSocketConnection* connection) {
  // The plain HTTP branch takes a reference of its own, so the unref of tls on each way out
  // balances in both modes.
  GIOStream* tls = certificate_ ? g_tls_server_connection_new(G_IO_STREAM(connection), certificate_, nullptr)
                                 : G_IO_STREAM(g_object_ref(connection));
  if (!tls) return;
  if (certificate_ && !g_tls_connection_handshake(G_TLS_CONNECTION(tls), stop_, nullptr)) {
    g_object_unref(tls);  // the client refused the certificate
    return;
  }
  GInputStream* in = g_io_stream_get_input_stream(tls);
  GOutputStream* out = g_io_stream_get_output_stream(tls);

  std::string request;
  char buffer[4096];
  // Stops at the blank line after the headers or once 64 KiB have come in; a request body is not
  // waited for.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    gssize n = g_input_stream_read(in, buffer, sizeof buffer, stop_, nullptr);
    if (n <= 0) {
      g_object_unref(tls);
      return;
    }
    request.append(buffer, static_cast<std::size_t>(n));
  }

  ServerFault fault;
  std::string package, redirect;
  {
    // The settings are copied so that the lock is not held during a slow or stalled answer; a
    // setter called meanwhile affects later requests only.
    std::lock_guard<std::mutex> lock(mutex_);
    lastRequestLine_ = request.substr(0, request.find("\r\n"));
    fault = fault_;
    package = package_;
    redirect = redirect_;
  }
  // Counted after lastRequestLine_ is stored, so a test that sees the count rise finds this
  // request's line or a newer one.
  ++requests_;

  const std::string fullLength = std::to_string(package.size());
  // Rounds down: a package of 5 bytes is cut to 2.
  const std::string half = package.substr(0, package.size() / 2);
  bool closeCleanly = true;
  switch (fault) {
    case ServerFault::None:
      writeAll(out, headers("200 OK", "application/zip", &fullLength) + package, stop_);
      break;
    case ServerFault::CutMidBody:
      writeAll(out, headers("200 OK", "application/zip", &fullLength) + half, stop_);
      break;
    case ServerFault::CutMidBodyAbruptly:
      writeAll(out, headers("200 OK", "application/zip", &fullLength) + half, stop_);
      // FIN without a TLS close_notify; the stream's own close later finds the socket shut.
      g_socket_shutdown(g_socket_connection_get_socket(connection), TRUE, TRUE, nullptr);
      closeCleanly = false;
      break;
    case ServerFault::CutWithoutLength:
      // With no length announced, the close itself marks the end of the body, so the headers give
      // the client no sign that half is missing.
      writeAll(out, headers("200 OK", "application/zip", nullptr) + half, stop_);
      break;
    case ServerFault::ServerError: {
      const std::string page = kErrorPage;
      const std::string length = std::to_string(page.size());
      writeAll(out, headers("500 Internal Server Error", "text/html; charset=utf-8", &length) + page, stop_);
      break;
    }
    case ServerFault::Silent:
      waitForPeerToLeave(in, stop_);
      break;
    case ServerFault::StallMidBody:
      writeAll(out, headers("200 OK", "application/zip", &fullLength) + half, stop_);
      // Keeps the connection open without sending, until the client leaves or stop_ is cancelled.
      waitForPeerToLeave(in, stop_);
      break;
    case ServerFault::SlowButSteady: {
      bool sent = writeAll(out, headers("200 OK", "application/zip", &fullLength), stop_);
      // The added 1 keeps the step above zero for packages under 20 bytes. 1000 bytes give steps
      // of 51, so 19 full pieces and a last one of 31; 5 bytes go out as 5 single bytes.
      const std::size_t piece = package.size() / kSlowPieces + 1;
      for (std::size_t at = 0; sent && at < package.size(); at += piece) {
        std::this_thread::sleep_for(kSlowPause);
        sent = writeAll(out, package.substr(at, piece), stop_);
      }
      break;
    }
    case ServerFault::Redirect: {
      const std::string length = "0";
      writeAll(out, headers("302 Found", "text/plain", &length, "Location: " + redirect + "\r\n"), stop_);
      break;
    }
  }
  // Over TLS this sends the close_notify that makes the ending a clean one, even when the body was
  // cut.
  if (closeCleanly) g_io_stream_close(tls, nullptr, nullptr);
  g_object_unref(tls);
}

}  // namespace kelo::test
