#pragma once
// The development SDK API server: HTTPS on the loopback interface with the
// settings' certificate, run on the GLib main loop (libsoup's SoupServer).
//
// Routes live in their own files (TemplateRoutes.cpp, AccountRoutes.cpp, ...);
// each one adds its handlers through addRoute() from a register function
// listed in ServerRoutes.h and called by start().
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/util/Settings.h"

struct sqlite3;

namespace kelo {

struct DevServerOptions {
  // Folder holding one sub-folder per template package. Empty: the default
  // (see defaultTemplatesDir()).
  std::string templatesDir;
  // Listening port. Unset: the port of the settings' "api_base_url" (443 when it
  // names none). 0: an ephemeral port, reported by DevServer::port().
  std::optional<int> port;
  // Seconds added to the time answered by the log endpoint (clock tests).
  long long clockOffsetSeconds = 0;
  // Request log lines go here (appended); empty: standard error.
  std::string logFile;
  // false: no request log at all.
  bool logRequests = true;
};

// The templates folder used when none is given: $KELO_TEMPLATES when set,
// otherwise <dir of this executable>/../../templates (the repository's
// templates/ seen from build*/bin/ or build*/tests/).
std::string defaultTemplatesDir();

struct DevRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> query;  // form-decoded
  std::string body;
  std::string contentType;
};

struct DevResponse {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;

  static DevResponse json(int status, const std::string& jsonText);
  // {"error": code, "message": message}
  static DevResponse error(int status, const std::string& code, const std::string& message);
  static DevResponse html(int status, const std::string& text);
};

class DevServer;
using RouteHandler = std::function<DevResponse(DevServer&, const DevRequest&)>;

class DevServer {
 public:
  DevServer();
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Opens the database, loads the certificate and starts listening on
  // 127.0.0.1. Requests are served by the thread-default GLib main context
  // (the caller runs the loop). false with *error set on failure.
  bool start(const Settings& settings, const DevServerOptions& options, std::string* error);
  // Stops listening and closes the database; safe to call twice.
  void stop();
  bool running() const;

  int port() const;             // the port actually listened on
  std::string baseUrl() const;  // "https://127.0.0.1:PORT"

  const Settings& settings() const { return settings_; }
  const DevServerOptions& options() const { return options_; }
  const std::string& templatesDir() const { return templatesDir_; }
  sqlite3* db() const { return db_; }

  // A route: method and exact path, plus query pairs that must be present with
  // exactly these values (e.g. {"r", "log/logs"} for /index.php?r=log/logs).
  void addRoute(const std::string& method, const std::string& path, RouteHandler handler,
                std::map<std::string, std::string> requiredQuery = {});

  // Dispatches one request through the routing table (used by the libsoup
  // handler; also callable directly).
  DevResponse dispatch(const DevRequest& request);
  // The request log line: method, path, query keys with values shown only for
  // non-secret keys, status.
  static std::string logLine(const DevRequest& request, int status);
  void logRequest(const DevRequest& request, int status);

  // Runs `sql` (several statements allowed); false with *error on failure.
  bool exec(const std::string& sql, std::string* error);

 private:
  struct Route {
    std::string method, path;
    std::map<std::string, std::string> requiredQuery;
    RouteHandler handler;
  };
  void writeLog(const std::string& line);

  struct SoupState;
  std::unique_ptr<SoupState> soup_;
  Settings settings_;
  DevServerOptions options_;
  std::string templatesDir_;
  sqlite3* db_ = nullptr;
  std::vector<Route> routes_;
  int port_ = 0;
};

}  // namespace kelo
