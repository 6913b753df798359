#pragma once
// The development SDK API server: HTTPS on the loopback interface with the
// settings' certificate (HttpFrontend: one polling thread, routes on a pool
// of worker threads), data in a Store (SQLite by default, PostgreSQL when
// DevServerOptions::databaseUrl is set).
//
// Routes live in their own files (TemplateRoutes.cpp, AccountRoutes.cpp, ...);
// each one adds its handlers through addRoute() from a register function
// listed in ServerRoutes.h and called by start(). Handlers run on worker
// threads, several at once: they keep no state of their own outside the store.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sdk/util/Settings.h"
#include "server/ServerSettings.h"
#include "server/DevMessages.h"
#include "server/HttpFrontend.h"
#include "server/Metrics.h"
#include "server/Store.h"

namespace kelo {

class ConsoleFeed;
class LogLimiter;
class PackageCache;

struct DevServerOptions {
  // Folder holding one sub-folder per template package. Empty: the default
  // (see defaultTemplatesDir()).
  std::string templatesDir;
  // Listening port. Unset: the port of the settings' "api_base_url" (443 when it
  // names none). 0: an ephemeral port, reported by DevServer::port().
  std::optional<int> port;
  // Seconds added to the time answered by the log endpoint (clock tests).
  long long clockOffsetSeconds = 0;
  // Request log lines (JSON, one a line) go here (appended); empty: standard error.
  std::string logFile;
  // false: no request log at all.
  bool logRequests = true;

  // "postgresql://user@host/db": the PostgreSQL store; empty: SQLite in
  // <data_dir>/dev.sqlite.
  std::string databaseUrl;
  // Connections, time-outs, body limit and worker threads.
  HttpLimits http;
  // The address listened on (IPv4 or IPv6; "0.0.0.0" or "::" for all).
  std::string listenAddress = "127.0.0.1";
  // Addresses of proxies whose X-Forwarded-For names the client (for the
  // log endpoint's per-client limit).
  std::vector<std::string> trustedProxies;
  // Connections to the database this process holds (a pool shared by the
  // worker threads).
  int databaseConnections = 4;
  // Log endpoint: records per second and burst per client address, records
  // per app and UTC day. Past either the answer is 429 and nothing is stored.
  // Housekeeping (hourly, and at start): log records older than this many
  // days are removed (0: kept forever); sessions made more than this many
  // days ago are removed. Names of upload batches are kept two weeks.
  int logRetentionDays = 0;
  int sessionRetentionDays = 30;
  double logRatePerSecond = 50;
  double logBurst = 500;
  long long logDailyQuota = 1000000;
  // On SIGTERM, how long requests already taken have to be answered before
  // the process stops anyway.
  double drainTimeoutSeconds = 20;
  // The operator console's secret, as console::hashSecret writes it
  // ("console_password_hash"); empty: no console (its paths answer 404).
  std::string consoleSecretHash;
};

// Reads the server keys of a settings file into `options` ("database_url",
// "database_connections", "listen_address", "trusted_proxies",
// "max_connections", "max_bytes_in_flight", "polling_threads",
// "listen_backlog", "idle_timeout_seconds", "request_timeout_seconds",
// "max_body_bytes", "worker_threads", "hash_threads", "log_rate_per_second",
// "log_burst", "log_daily_quota", "log_retention_days",
// "session_retention_days", "drain_timeout_seconds", "console_password_hash"); absent keys keep their
// defaults. false with *error on a bad value.
bool readServerOptions(const std::string& settingsFile, DevServerOptions& options, std::string* error);

// The templates folder used when none is given: $KELO_TEMPLATES when set,
// otherwise <dir of this executable>/../../templates (the repository's
// templates/ seen from build*/bin/ or build*/tests/).
std::string defaultTemplatesDir();

class DevServer;
using RouteHandler = std::function<DevResponse(DevServer&, const DevRequest&)>;

class DevServer {
 public:
  DevServer();
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Opens the store (creating or migrating its schema), loads the certificate
  // and starts listening on 127.0.0.1; requests are served on threads of the
  // server's own. false with *error set on failure.
  bool start(const Settings& settings, const ServerSettings& serverSettings, const DevServerOptions& options,
             std::string* error);
  // Stops listening and closes the database; safe to call twice.
  void stop();
  bool running() const;

  // Draining, before stop(): readiness turns false, new connections are
  // refused, and the requests already taken are answered (each connection
  // closed after its answer). drain() returns once every connection has
  // closed or `timeoutSeconds` passed; the connections still open.
  void beginDrain();
  size_t drain(double timeoutSeconds);
  // false once draining began.
  bool ready() const;
  // The metrics in the Prometheus text format.
  std::string metricsText() const;

  int port() const;             // the port actually listened on
  // "https://ADDRESS:PORT" (127.0.0.1 when listening on every address).
  std::string baseUrl() const;

  const Settings& settings() const { return settings_; }
  const ServerSettings& serverSettings() const { return serverSettings_; }
  const DevServerOptions& options() const { return options_; }
  const std::string& templatesDir() const { return templatesDir_; }
  Store& store() const { return *store_; }
  LogLimiter& logLimiter() const { return *logLimiter_; }
  // The template packages handed out (set by the template routes).
  PackageCache* packageCache() const { return packageCache_.get(); }
  void setPackageCache(std::shared_ptr<PackageCache> cache) { packageCache_ = std::move(cache); }
  // The console's live streams; null without a console.
  ConsoleFeed* consoleFeed() const { return consoleFeed_.get(); }

  // A route: method and exact path, plus query pairs that must be present with
  // exactly these values (e.g. {"r", "log/logs"} for /index.php?r=log/logs).
  void addRoute(const std::string& method, const std::string& path, RouteHandler handler,
                std::map<std::string, std::string> requiredQuery = {});

  // Dispatches one request through the routing table (used by the HTTP side
  // on a worker thread; also callable directly, from any thread).
  DevResponse dispatch(const DevRequest& request);
  // dispatch() plus what every answer carries (CORS preflight, request id,
  // the request log line, the metrics). A request whose client has left is
  // not worked on (logged with status 499).
  DevResponse answer(const DevRequest& request);
  // The name of the route a request goes to: its path, plus the query pairs
  // the route requires ("/index.php?r=log/logs"); "other" when no route has
  // its path. Metrics and the log use it, so it comes from the route table only.
  std::string routeName(const DevRequest& request) const;
  // What the request log shows of a request: path, then query keys with
  // values shown only for non-secret keys.
  static std::string logTarget(const DevRequest& request);
  // A line for the operator in the request log (any thread).
  // The answer to a request the store could not serve, its cause logged with
  // `what` (e.g. "could not store the order"): 503 with Retry-After when the
  // database cannot work now (down, unreachable, its disk full), else 500.
  DevResponse storeFailed(const std::string& what, const StoreFailure& failure);
  // Housekeeping as at `now` (seconds since 1970); runs on its own hourly.
  void maintain(int64_t now);
  void note(const std::string& line);

 private:
  struct Route {
    std::string method, path;
    std::map<std::string, std::string> requiredQuery;
    RouteHandler handler;
    // Its path, with the query pairs it requires.
    bool matches(const DevRequest& request) const;
  };
  void writeLog(const std::string& line);
  void record(const DevRequest& request, const DevResponse& response, const std::string& id, double seconds);

  void startMaintenance();
  void stopMaintenance();

  HttpFrontend http_;
  std::thread maintenance_;
  std::mutex maintenanceMutex_;
  std::condition_variable maintenanceWake_;
  bool maintenanceStop_ = false;
  std::unique_ptr<Store> store_;
  std::unique_ptr<LogLimiter> logLimiter_;
  std::shared_ptr<PackageCache> packageCache_;
  std::unique_ptr<ConsoleFeed> consoleFeed_;
  std::mutex logMutex_;
  std::unique_ptr<std::ofstream> log_;
  Metrics metrics_;
  std::atomic<bool> draining_{false};
  bool running_ = false;
  Settings settings_;
  ServerSettings serverSettings_;
  DevServerOptions options_;
  std::string templatesDir_;
  std::vector<Route> routes_;
  int port_ = 0;
};

}  // namespace kelo
