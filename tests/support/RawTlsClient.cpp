/*
 * Speaks TLS directly through OpenSSL, so a test sees the bytes as they arrive. The constructor
 * connects and shakes hands, and callers check connected() before they read or write. readAnswer()
 * is readUntil() with parseAnswer() as its stop condition. The reading methods look at OpenSSL's
 * own buffer first, then poll the socket in 50 ms slices so that the deadline is checked again.
 */
#include "tests/support/RawTlsClient.h"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace kelo::test {

namespace {

using Clock = std::chrono::steady_clock;

// The Content-Length of a header block, or -1.
long contentLength(const std::map<std::string, std::string>& headers) {
  auto it = headers.find("content-length");
  return it == headers.end() ? -1 : std::strtol(it->second.c_str(), nullptr, 10);
}

// Gives status 0 until the text holds the full header block and body, so it can be called again on
// a growing buffer. An answer without Content-Length also stays at 0.
RawAnswer parseAnswer(const std::string& text) {
  RawAnswer answer;
  const size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos || text.rfind("HTTP/1.", 0) != 0) return answer;
  size_t line = text.find("\r\n");
  for (size_t at = line + 2; at < end;) {
    size_t next = text.find("\r\n", at);
    std::string header = text.substr(at, next - at);
    size_t colon = header.find(':');
    if (colon != std::string::npos) {
      std::string name = header.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      size_t value = header.find_first_not_of(' ', colon + 1);
      answer.headers[name] = value == std::string::npos ? "" : header.substr(value);
    }
    at = next + 2;
  }
  long length = contentLength(answer.headers);
  // The 4 is the blank-line separator: with end at 40 and a length of 5, at least 49 bytes are
  // needed.
  if (length < 0 || text.size() < end + 4 + static_cast<size_t>(length)) return RawAnswer{};
  answer.body = text.substr(end + 4, static_cast<size_t>(length));
  // The status code follows the nine characters of "HTTP/1.1 ".
  answer.status = std::atoi(text.c_str() + 9);
  return answer;
}

}  // namespace

int connectTcp(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

RawTlsClient::RawTlsClient(int port) {
  ctx_ = SSL_CTX_new(TLS_client_method());
  fd_ = connectTcp(port);
  ssl_ = SSL_new(ctx_);
  SSL_set_fd(ssl_, fd_);
  // A refused connection skips the handshake and leaves connected_ false.
  connected_ = fd_ >= 0 && SSL_connect(ssl_) == 1;
}

RawTlsClient::~RawTlsClient() {
  SSL_free(ssl_);
  SSL_CTX_free(ctx_);
  // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it.
  if (fd_ >= 0) close(fd_);
}

bool RawTlsClient::write(const std::string& bytes) {
  // An empty write counts as done without reaching SSL_write, which would report no positive count
  // for it.
  return bytes.empty() || SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0;
}

std::string RawTlsClient::readUntil(const std::function<bool(const std::string&)>& done,
                                    std::chrono::milliseconds limit) {
  std::string text;
  const auto end = Clock::now() + limit;
  char buffer[4096];
  while (!done(text) && Clock::now() < end) {
    // Bytes OpenSSL has already decrypted no longer make the socket readable, so polling first
    // could wait while data is at hand.
    if (SSL_pending(ssl_) == 0) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
    }
    int n = SSL_read(ssl_, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

RawAnswer RawTlsClient::readAnswer(std::chrono::milliseconds limit) {
  return parseAnswer(readUntil([](const std::string& text) { return parseAnswer(text).status != 0; }, limit));
}

std::string RawTlsClient::readRecord(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (SSL_pending(ssl_) == 0 && Clock::now() < end) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) break;
  }
  char buffer[16384 + 256];  // a record's plaintext is at most 16 KiB
  int n = SSL_read(ssl_, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

bool RawTlsClient::closedWithin(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  char buffer[4096];
  while (Clock::now() < end) {
    if (SSL_pending(ssl_) == 0) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
    }
    // Zero or less covers a clean TLS close as well as a dropped connection.
    if (SSL_read(ssl_, buffer, sizeof buffer) <= 0) return true;
  }
  return false;
}

}  // namespace kelo::test
