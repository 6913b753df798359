#pragma once
// Runs `kelo serve` as a child process for end-to-end tests: spawns
// <build>/bin/kelo serve --settings FILE [extra arguments], waits until it
// prints "listening on https://127.0.0.1:PORT", and stops it (SIGTERM) when
// destroyed. Waiting iterates the thread-default GLib main context.
//
//   kelo::test::TestSettings settings;
//   kelo::test::DevServerProcess server(settings.path(), {"--port", "0"});
//   ASSERT_TRUE(server.start()) << server.error();
//   ... server.baseUrl() ...
//
// For a server inside the test process use kelo::DevServer (server/DevServer.h)
// with DevServerOptions::port = 0.
#include <map>
#include <string>
#include <utility>
#include <vector>

typedef struct _GSubprocess GSubprocess;

namespace kelo::test {

struct HttpsReply {
  int status = 0;           // 0: no answer (see error)
  std::string body;
  std::string contentType;  // media type without parameters
  std::string error;        // transport or TLS failure
  std::map<std::string, std::string> headers;  // by lower-case name
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// One HTTPS request with libsoup, trusting only the CA certificates in
// `caFile`; iterates the thread-default main context until the answer is in,
// so it works against a DevServer running in the same thread.
HttpsReply httpsRequest(const std::string& url, const std::string& caFile, const std::string& method = "GET",
                        const std::string& body = "", const std::string& contentType = "application/json",
                        const HttpHeaders& headers = {});

class DevServerProcess {
 public:
  DevServerProcess(std::string settingsFile, std::vector<std::string> extraArgs = {});
  ~DevServerProcess();
  DevServerProcess(const DevServerProcess&) = delete;
  DevServerProcess& operator=(const DevServerProcess&) = delete;

  // Words run before the binary, which they must exec in place (e.g.
  // {"prlimit", "--nofile=96:96", "--"}); set before start().
  void setLauncher(std::vector<std::string> words) { launcher_ = std::move(words); }

  // false (see error()) when the binary cannot start, exits early or does not
  // report that it listens within `timeoutSeconds`.
  bool start(double timeoutSeconds = 30);
  // SIGTERM, then SIGKILL after `timeoutSeconds`; the exit status (0 after a
  // clean stop), or -1 when it had to be killed or was not running.
  int stop(double timeoutSeconds = 10);
  // Sends a signal and returns at once.
  void signal(int number);
  // Waits for the process to exit, SIGKILL after `timeoutSeconds`; as stop().
  int waitForExit(double timeoutSeconds = 10);

  // The process id while it runs ("" otherwise).
  std::string pid() const;
  int port() const { return port_; }
  const std::string& baseUrl() const { return baseUrl_; }  // "https://127.0.0.1:PORT"
  const std::string& error() const { return error_; }

  // <build>/bin/kelo, or $KELO_BIN when set.
  static std::string keloBinary();

 private:
  std::string settingsFile_;
  std::vector<std::string> extraArgs_;
  std::vector<std::string> launcher_;
  GSubprocess* process_ = nullptr;
  int port_ = 0;
  std::string baseUrl_, error_;
};

}  // namespace kelo::test
