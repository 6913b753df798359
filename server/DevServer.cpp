/*
 * Runs an HTTPS API server: it opens a store, fills a route table and answers requests handed over
 * by the HTTP side. A request goes through answer(), which picks a handler by way of dispatch(),
 * adds the common headers and passes the result to record() for metrics and the log. Worker
 * threads share the route table, the store and the log stream, so start() builds them before
 * listening and stop() ends the HTTP side before taking them down. A separate thread does hourly
 * housekeeping on the same store.
 */
#include "server/DevServer.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include <glib.h>

#include "sdk/util/JsonText.h"
#include "server/ConsoleFeed.h"
#include "server/LogLimiter.h"
#include "server/PackageCache.h"
#include "server/RequestLog.h"
#include "server/ServerRoutes.h"

namespace kelo {

namespace {

// Query keys whose values are shown in the request log; all others are elided.
const std::set<std::string> kLoggedQueryKeys = {"name", "r"};

}  // namespace

DevResponse DevResponse::json(int status, const std::string& text) {
  DevResponse r;
  r.status = status;
  r.body = text;
  return r;
}

// The message is sent to the client, so details meant only for the operator belong in the answer's
// cause field.
DevResponse DevResponse::error(int status, const std::string& code, const std::string& message) {
  return json(status, jsonText({{"error", code}, {"message", message}}));
}

DevResponse DevResponse::html(int status, const std::string& text) {
  DevResponse r;
  r.status = status;
  r.contentType = "text/html; charset=utf-8";
  r.body = text;
  return r;
}

// A KELO_TEMPLATES that is set but empty counts as unset. Otherwise the folder is found from the
// running executable: /usr/local/bin/kelo gives /usr/local/share/kelo/templates if that is a
// directory, and /src/build/bin/kelo falls through to /src/templates. That last path is returned
// without checking that it exists.
std::string defaultTemplatesDir() {
  if (const char* env = g_getenv("KELO_TEMPLATES"); env && *env) return env;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Without a readable /proc link the result is relative, so it depends on the working directory.
  if (ec) return "templates";
  // Installed: PREFIX/bin/kelo serves PREFIX/share/kelo/templates.
  std::filesystem::path installed = (exe.parent_path() / ".." / "share" / "kelo" / "templates").lexically_normal();
  if (std::filesystem::is_directory(installed, ec)) return installed.string();
  // In the build tree: build/bin/kelo serves the source tree's templates.
  return (exe.parent_path() / ".." / ".." / "templates").lexically_normal().string();
}

// Defined here rather than in the header because the unique_ptr members hold types that are only
// forward declared there.
DevServer::DevServer() = default;

// stop() joins the housekeeping thread; destroying a std::thread that is still joinable would end
// the process.
DevServer::~DevServer() { stop(); }

bool DevServer::running() const { return running_; }

int DevServer::port() const { return port_; }

std::string DevServer::baseUrl() const {
  std::string host = options_.listenAddress;
  if (host == "0.0.0.0" || host.empty()) host = "127.0.0.1";
  if (host == "::") host = "::1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "https://" + host + ":" + std::to_string(port_);
}

void DevServer::addRoute(const std::string& method, const std::string& path, RouteHandler handler,
                         std::map<std::string, std::string> requiredQuery) {
  routes_.push_back(Route{method, path, std::move(requiredQuery), std::move(handler)});
}

// Query pairs beyond the required ones are ignored. The method is left out on purpose, so that
// dispatch() can tell a wrong method (405) from an unknown path (404).
bool DevServer::Route::matches(const DevRequest& request) const {
  if (path != request.path) return false;
  for (auto& [key, value] : requiredQuery) {
    auto it = request.query.find(key);
    if (it == request.query.end() || it->second != value) return false;
  }
  return true;
}

// Routes are tried in the order they were added and the first full match wins, so a route with
// required query pairs must be added before one with the same path and method but none. A path
// whose required pairs are missing counts as unknown and gives 404.
DevResponse DevServer::dispatch(const DevRequest& request) {
  bool pathKnown = false;
  for (auto& route : routes_) {
    if (!route.matches(request)) continue;
    pathKnown = true;
    if (route.method != request.method) continue;
    try {
      return route.handler(*this, request);
    } catch (const std::exception&) {
      // The exception's text is dropped here; the client and the log see only the code "internal".
      return DevResponse::error(500, "internal", "internal server error");
    }
  }
  if (pathKnown) return DevResponse::error(405, "method_not_allowed", "method not allowed");
  return DevResponse::error(404, "not_found", "not found");
}

// Ignores the method, so a request answered with 405 is still counted under its path. Using the
// table's text instead of the client's keeps the number of distinct metric names bounded.
std::string DevServer::routeName(const DevRequest& request) const {
  for (auto& route : routes_) {
    if (!route.matches(request)) continue;
    std::string name = route.path;
    char sep = '?';
    for (auto& [key, value] : route.requiredQuery) {
      name += sep + key + "=" + value;
      sep = '&';
    }
    return name;
  }
  return "other";
}

// A request for /index.php with r=log/logs and token=abc is shown as
// /index.php?r=log/logs&token=... in the log. Keys come in the map's sorted order, not as sent,
// and a key that is too long or has odd characters is shown as "?".
std::string DevServer::logTarget(const DevRequest& request) {
  // Long paths are cut: the log line stays a readable size.
  std::string line = request.path.substr(0, 256);
  char sep = '?';
  for (auto& [key, value] : request.query) {
    line += sep;
    sep = '&';
    bool safeKey = kLoggedQueryKeys.count(key) > 0;
    // Shown values are limited to a harmless alphabet so the log stays one line.
    bool safeValue = value.size() <= 64 && value.find_first_not_of(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-./") == std::string::npos;
    std::string shownKey = key.size() <= 32 && key.find_first_not_of(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") == std::string::npos ? key : "?";
    line += shownKey + "=" + (safeKey && safeValue ? value : "...");
  }
  return line;
}

void DevServer::writeLog(const std::string& line) {
  if (!options_.logRequests) return;
  // Several threads log at once; the lock keeps their lines whole and guards log_ against being
  // reset by stop().
  std::lock_guard lock(logMutex_);
  if (log_) {
    *log_ << line << '\n';
    log_->flush();
  } else {
    std::cerr << line << std::endl;
  }
}

// Every outcome, including a preflight or a client that has left, passes through the same header
// and record() steps, so each request is counted once.
DevResponse DevServer::answer(const DevRequest& request) {
  // A request dispatched in process may carry no arrival time; its latency then starts here. When
  // the time is set, latency also covers the wait before a worker took the request.
  const auto received =
      request.received == std::chrono::steady_clock::time_point{} ? std::chrono::steady_clock::now() : request.received;
  const std::string id = request.id.empty() ? requestIdFor(nullptr) : request.id;
  DevResponse response;
  // An empty clientLeft must be tested first, since calling an empty std::function throws.
  if (request.clientLeft && request.clientLeft()) {
    // Nobody would read the answer (a login's hash is 15 ms of a core).
    response = DevResponse::error(499, "client_left", "the client closed the connection");
    response.cause = "client left before its request was worked on";
  } else if (request.method == "OPTIONS") {
    // CORS preflight: the SDK's pages are loaded from local files and call the
    // API with JSON bodies.
    response.status = 204;
    response.contentType = "text/plain";
    response.headers = {{"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                        {"Access-Control-Allow-Headers", "Content-Type"},
                        {"Access-Control-Max-Age", "600"}};
  } else {
    response = dispatch(request);
  }
  // Answers are not kept by caches unless their route says otherwise (packages do).
  const bool cacheSet = std::any_of(response.headers.begin(), response.headers.end(), [](const auto& header) {
    return g_ascii_strcasecmp(header.first.c_str(), "Cache-Control") == 0;
  });
  response.headers.insert(response.headers.begin(), {"X-Content-Type-Options", "nosniff"});
  // The API is open to the SDK's file pages; the console is for its own origin only.
  if (request.path.rfind("/console", 0) != 0)
    response.headers.insert(response.headers.begin() + 1, {"Access-Control-Allow-Origin", "*"});
  if (!cacheSet) response.headers.insert(response.headers.begin(), {"Cache-Control", "no-store"});
  response.headers.emplace_back("X-Request-Id", id);
  // While draining, clients are told not to reuse the connection, so that connections run out.
  if (draining_) response.headers.emplace_back("Connection", "close");
  record(request, response, id,
         std::chrono::duration<double>(std::chrono::steady_clock::now() - received).count());
  return response;
}

// Metrics are counted even when request logging is off. For a streamed answer the body is empty,
// so the bytes sent show as 0 and the latency ends when the stream is handed over.
void DevServer::record(const DevRequest& request, const DevResponse& response, const std::string& id,
                       double seconds) {
  RequestRecord r;
  r.id = id;
  r.client = request.clientAddress;
  // The method is client input, so its length is capped in the log.
  r.method = request.method.substr(0, 16);
  r.route = routeName(request);
  r.target = logTarget(request);
  r.status = response.status;
  r.latencySeconds = seconds;
  r.bytesIn = request.body.size();
  r.bytesOut = response.body.size();
  r.cause = response.cause;
  if (r.cause.empty() && response.status >= 400) {
    // The error code of the body, e.g. "not_found".
    auto body = parseJson(response.body);
    if (body && body->is_object() && body->contains("error") && (*body)["error"].is_string()) r.cause = (*body)["error"];
  }
  // Both causes built by storeFailed(), "database: ..." and "database_unavailable: ...", match
  // this prefix.
  if (r.cause.rfind("database", 0) == 0) metrics_.countDatabaseError();
  metrics_.countRequest(r.route, r.status, seconds);
  if (options_.logRequests) writeLog(requestLogLine(r));
}

// Turns retention days into cut-off times in seconds: 30 days of sessions gives now - 2592000. The
// 64-bit factor keeps large day counts from overflowing int. With log retention at 0 the log
// cut-off keeps its default. Problems are noted and do not stop the server.
void DevServer::maintain(int64_t now) {
  Retention retention;
  retention.now = now;
  retention.sessionsBefore = now - int64_t{86400} * options_.sessionRetentionDays;
  retention.batchesBefore = now - int64_t{86400} * 14;
  if (options_.logRetentionDays > 0) retention.logsBefore = now - int64_t{86400} * options_.logRetentionDays;
  for (const auto& problem : store_->maintain(retention)) note("store: " + problem);
}

void DevServer::startMaintenance() {
  // Reset so that the thread can be started again after an earlier stop.
  maintenanceStop_ = false;
  // Once before the first request (today's partition exists before a record comes), then hourly.
  maintain(static_cast<int64_t>(time(nullptr)));
  maintenance_ = std::thread([this] {
    std::unique_lock lock(maintenanceMutex_);
    // The predicate is checked before each wait, so a stop requested during maintain() ends the
    // loop at once instead of after another hour.
    while (!maintenanceWake_.wait_for(lock, std::chrono::hours(1), [this] { return maintenanceStop_; })) {
      // Released during the work so that stopMaintenance() can set its flag without waiting for
      // the store.
      lock.unlock();
      maintain(static_cast<int64_t>(time(nullptr)));
      lock.lock();
    }
  });
}

void DevServer::stopMaintenance() {
  // Nothing to join if the thread was never started or has been stopped already.
  if (!maintenance_.joinable()) return;
  {
    std::lock_guard lock(maintenanceMutex_);
    // Set under the mutex; otherwise the notification could fall between the thread's check and
    // its sleep and be missed for up to an hour.
    maintenanceStop_ = true;
  }
  maintenanceWake_.notify_all();
  maintenance_.join();
}

// The client learns only `what`; the store's own message goes to the log and the cause.
DevResponse DevServer::storeFailed(const std::string& what, const StoreFailure& failure) {
  const std::string cause = what + ": " + (failure.message.empty() ? "no cause given" : failure.message);
  note("store: " + cause);
  if (!failure.unavailable) {
    DevResponse r = DevResponse::error(500, "database", what);
    r.cause = "database: " + cause;
    return r;
  }
  DevResponse r = DevResponse::error(503, "database_unavailable", what + "; try again later");
  r.headers.push_back({"Retry-After", "5"});
  r.cause = "database_unavailable: " + cause;
  return r;
}

void DevServer::note(const std::string& line) { writeLog(noteLogLine(line)); }

namespace {

// Gives nullopt only when the file cannot be opened; an empty file gives an empty string.
std::optional<std::string> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// Builds the server in dependency order: log, store, housekeeping, routes, then the HTTP side
// last, because requests may arrive as soon as it listens. A failure along the way goes through
// stop(), which copes with parts not yet made.
bool DevServer::start(const Settings& settings, const ServerSettings& serverSettings, const DevServerOptions& options,
                      std::string* error) {
  auto fail = [&](const std::string& message) {
    if (error) *error = message;
    stop();
    return false;
  };
  if (running()) return fail("server already running");
  settings_ = settings;
  serverSettings_ = serverSettings;
  options_ = options;
  templatesDir_ = options.templatesDir.empty() ? defaultTemplatesDir() : options.templatesDir;

  int port = 443;
  if (options.port) {
    port = *options.port;
  } else {
    GError* err = nullptr;
    GUri* uri = g_uri_parse(settings.apiBaseUrl.c_str(), G_URI_FLAGS_NONE, &err);
    if (!uri) {
      std::string message = std::string("api_base_url is not a URL: ") + err->message;
      g_error_free(err);
      return fail(message);
    }
    // GLib gives -1 for a URL without a port, which leaves 443 in place.
    if (g_uri_get_port(uri) > 0) port = g_uri_get_port(uri);
    g_uri_unref(uri);
  }
  if (port < 0 || port > 65535) return fail("port out of range");

  if (!serverSettings.tlsCertFile || !serverSettings.tlsKeyFile) return fail("server settings lack tls_cert_file or tls_key_file");
  if (!serverSettings.dataDir && options.databaseUrl.empty()) return fail("server settings lack data_dir");

  // Opened before housekeeping begins, so that its first notes reach the file.
  if (!options.logFile.empty()) {
    log_ = std::make_unique<std::ofstream>(options.logFile, std::ios::app);
    if (!*log_) return fail("cannot open log file " + options.logFile);
  }

  std::string sqlitePath;
  if (options.databaseUrl.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(*serverSettings.dataDir, ec);
    if (ec) return fail("cannot create data_dir " + *serverSettings.dataDir + ": " + ec.message());
    sqlitePath = (std::filesystem::path(*serverSettings.dataDir) / "dev.sqlite").string();
  }
  HttpSite site;
  site.listenAddress = options.listenAddress;
  std::string proxyError;
  if (!site.trustedProxies.set(options.trustedProxies, &proxyError)) return fail("trusted_proxies: " + proxyError);

  std::string storeError;
  store_ = Store::open(options.databaseUrl, sqlitePath, std::max(1, options.databaseConnections), &storeError);
  if (!store_) return fail(storeError);
  startMaintenance();
  logLimiter_ = std::make_unique<LogLimiter>(options.logRatePerSecond, options.logBurst);

  auto cert = readWholeFile(*serverSettings.tlsCertFile);
  auto key = readWholeFile(*serverSettings.tlsKeyFile);
  if (!cert || !key) return fail("cannot read the TLS certificate or key");

  // The table is read without a lock by the worker threads, so all routes must be in it before
  // http_.start().
  routes_.clear();
  registerTemplateRoutes(*this);
  registerAccountRoutes(*this);
  registerLogRoutes(*this);
  registerOrderRoutes(*this);
  registerCashierRoutes(*this);
  registerOperationRoutes(*this);

  HttpLimits limits = options.http;
  if (!limits.maxConnections) {
    // Descriptors set aside: the store's connections, the log, the threads' own, some for files.
    const unsigned stored = static_cast<unsigned>(std::max(1, options.databaseConnections));
    // With 4 database connections and 2 polling threads, 64 + 4 + 8 = 76 descriptors are set
    // aside.
    limits.maxConnections = connectionsTheDescriptorsAllow(64 + stored + 4 * pollingThreadCount(limits));
  }
  if (!options.consoleSecretHash.empty()) {
    // Live streams hold connections: a few at most, never more than a quarter of them.
    const size_t streams = std::clamp<size_t>(limits.maxConnections / 4, 1, 16);
    // A comment line well within the idle timeout keeps a quiet stream's connection open.
    const auto beat = std::chrono::milliseconds(std::min<long long>(10000, limits.idleTimeoutSeconds * 1000LL / 3));
    consoleFeed_ = std::make_unique<ConsoleFeed>(*store_, streams, std::max(beat, std::chrono::milliseconds(250)));
    registerConsoleRoutes(*this);
  }
  std::string httpError;
  // Picks out password requests by path alone, whatever their method, so the HTTP side can tell
  // them from ordinary work.
  auto hashesPassword = [](const DevRequest& r) {
    return r.path == "/api/register" || r.path == "/api/login" || r.path == "/console/login";
  };
  if (!http_.start(port, *cert, *key, limits, [this](const DevRequest& r) { return answer(r); }, hashesPassword,
                   [this](const std::string& line) { note(line); }, &httpError, site))
    return fail(httpError);
  // Read back because a requested port of 0 is replaced by one the system chose.
  port_ = http_.port();
  running_ = true;
  return true;
}

// The order matters: handlers and housekeeping use the store, so the HTTP side and the maintenance
// thread end before it is released. Each step tolerates a part that is absent, which lets start()
// call this after a partial set-up.
void DevServer::stop() {
  // Live streams end first: their connections must not rest when the HTTP side stops.
  if (consoleFeed_) consoleFeed_->close();
  http_.stop();
  consoleFeed_.reset();
  packageCache_.reset();
  stopMaintenance();
  running_ = false;
  store_.reset();
  logLimiter_.reset();
  {
    // A late line from another thread must not meet a closing log stream.
    std::lock_guard lock(logMutex_);
    // Lines written after this go to standard error, as writeLog() finds no stream.
    log_.reset();
  }
  routes_.clear();
  // Cleared so that a later start() does not answer with "Connection: close".
  draining_ = false;
}

}  // namespace kelo
