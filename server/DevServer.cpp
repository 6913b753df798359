#include "server/DevServer.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <sqlite3.h>

#include "sdk/util/JsonText.h"
#include "server/ServerRoutes.h"

namespace kelo {

namespace {

// Request bodies beyond this are refused (the SDK's largest upload is a few KB).
constexpr size_t kMaxBodyBytes = 1 << 20;

// Query keys whose values are shown in the request log; all others are elided.
const std::set<std::string> kLoggedQueryKeys = {"name", "r"};

}  // namespace

struct DevServer::SoupState {
  SoupServer* server = nullptr;
  std::unique_ptr<std::ofstream> log;
};

DevResponse DevResponse::json(int status, const std::string& text) {
  DevResponse r;
  r.status = status;
  r.body = text;
  return r;
}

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

std::string defaultTemplatesDir() {
  if (const char* env = g_getenv("KELO_TEMPLATES"); env && *env) return env;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "templates";
  return (exe.parent_path() / ".." / ".." / "templates").lexically_normal().string();
}

DevServer::DevServer() : soup_(std::make_unique<SoupState>()) {}

DevServer::~DevServer() { stop(); }

bool DevServer::running() const { return soup_->server != nullptr; }

int DevServer::port() const { return port_; }

std::string DevServer::baseUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }

void DevServer::addRoute(const std::string& method, const std::string& path, RouteHandler handler,
                         std::map<std::string, std::string> requiredQuery) {
  routes_.push_back(Route{method, path, std::move(requiredQuery), std::move(handler)});
}

bool DevServer::exec(const std::string& sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    if (error) *error = std::string("database: ") + (message ? message : "error");
    sqlite3_free(message);
    return false;
  }
  return true;
}

DevResponse DevServer::dispatch(const DevRequest& request) {
  bool pathKnown = false;
  for (auto& route : routes_) {
    if (route.path != request.path) continue;
    bool queryMatches = true;
    for (auto& [key, value] : route.requiredQuery) {
      auto it = request.query.find(key);
      if (it == request.query.end() || it->second != value) queryMatches = false;
    }
    if (!queryMatches) continue;
    pathKnown = true;
    if (route.method != request.method) continue;
    try {
      return route.handler(*this, request);
    } catch (const std::exception&) {
      return DevResponse::error(500, "internal", "internal server error");
    }
  }
  if (pathKnown) return DevResponse::error(405, "method_not_allowed", "method not allowed");
  return DevResponse::error(404, "not_found", "not found");
}

std::string DevServer::logLine(const DevRequest& request, int status) {
  std::string line = request.method + " " + request.path;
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
  return line + " " + std::to_string(status);
}

void DevServer::writeLog(const std::string& line) {
  if (!options_.logRequests) return;
  if (soup_->log) {
    *soup_->log << line << '\n';
    soup_->log->flush();
  } else {
    std::cerr << line << std::endl;
  }
}

namespace {

void handleSoupRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer data) {
  auto* server = static_cast<DevServer*>(data);
  DevRequest request;
  request.method = soup_server_message_get_method(msg);
  request.path = path ? path : "/";
  if (query) {
    GHashTableIter iter;
    gpointer key, value;
    g_hash_table_iter_init(&iter, query);
    while (g_hash_table_iter_next(&iter, &key, &value))
      request.query[static_cast<const char*>(key)] = static_cast<const char*>(value);
  }
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  if (const char* type = soup_message_headers_get_content_type(headers, nullptr)) request.contentType = type;

  DevResponse response;
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  GBytes* bytes = body ? soup_message_body_flatten(body) : nullptr;
  size_t size = bytes ? g_bytes_get_size(bytes) : 0;
  if (request.method == "OPTIONS") {
    // CORS preflight: the SDK's pages are loaded from local files and call the
    // API with JSON bodies.
    response.status = 204;
    response.contentType = "text/plain";
  } else if (size > kMaxBodyBytes) {
    response = DevResponse::error(413, "too_large", "request body too large");
  } else {
    if (bytes) request.body.assign(static_cast<const char*>(g_bytes_get_data(bytes, nullptr)), size);
    response = server->dispatch(request);
  }
  if (bytes) g_bytes_unref(bytes);

  soup_server_message_set_status(msg, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(out, "Cache-Control", "no-store");
  soup_message_headers_replace(out, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(out, "Access-Control-Allow-Origin", "*");
  if (request.method == "OPTIONS") {
    soup_message_headers_replace(out, "Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    soup_message_headers_replace(out, "Access-Control-Allow-Headers", "Content-Type");
    soup_message_headers_replace(out, "Access-Control-Max-Age", "600");
  }
  soup_server_message_set_response(msg, response.contentType.c_str(), SOUP_MEMORY_COPY, response.body.data(),
                                   response.body.size());
  server->logRequest(request, response.status);
}

}  // namespace

void DevServer::logRequest(const DevRequest& request, int status) { writeLog(logLine(request, status)); }

bool DevServer::start(const Settings& settings, const DevServerOptions& options, std::string* error) {
  auto fail = [&](const std::string& message) {
    if (error) *error = message;
    stop();
    return false;
  };
  if (running()) return fail("server already running");
  settings_ = settings;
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
    if (g_uri_get_port(uri) > 0) port = g_uri_get_port(uri);
    g_uri_unref(uri);
  }
  if (port < 0 || port > 65535) return fail("port out of range");

  if (!settings.tlsCertFile || !settings.tlsKeyFile) return fail("settings lack tls_cert_file or tls_key_file");
  if (!settings.dataDir) return fail("settings lack data_dir");

  if (!options.logFile.empty()) {
    soup_->log = std::make_unique<std::ofstream>(options.logFile, std::ios::app);
    if (!*soup_->log) return fail("cannot open log file " + options.logFile);
  }

  std::error_code ec;
  std::filesystem::create_directories(*settings.dataDir, ec);
  if (ec) return fail("cannot create data_dir " + *settings.dataDir + ": " + ec.message());
  std::string dbPath = (std::filesystem::path(*settings.dataDir) / "dev.sqlite").string();
  if (sqlite3_open_v2(dbPath.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    std::string message = "cannot open database " + dbPath + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
    return fail(message);
  }
  sqlite3_busy_timeout(db_, 5000);
  std::string dbError;
  if (!createAccountTables(*this, &dbError) || !createLogTables(*this, &dbError) ||
      !createOrderTables(*this, &dbError))
    return fail(dbError);

  GError* err = nullptr;
  GTlsCertificate* cert =
      g_tls_certificate_new_from_files(settings.tlsCertFile->c_str(), settings.tlsKeyFile->c_str(), &err);
  if (!cert) {
    std::string message = std::string("cannot load the TLS certificate: ") + err->message;
    g_error_free(err);
    return fail(message);
  }
  soup_->server = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "tls-certificate", cert, "server-header",
                                           "kelo-dev ", nullptr));
  g_object_unref(cert);

  routes_.clear();
  registerTemplateRoutes(*this);
  registerAccountRoutes(*this);
  registerLogRoutes(*this);
  registerOrderRoutes(*this);
  registerCashierRoutes(*this);
  soup_server_add_handler(soup_->server, nullptr, handleSoupRequest, this, nullptr);

  if (!soup_server_listen_local(soup_->server, static_cast<guint>(port),
                                static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_HTTPS |
                                                                     SOUP_SERVER_LISTEN_IPV4_ONLY),
                                &err)) {
    std::string message = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + err->message;
    g_error_free(err);
    return fail(message);
  }
  port_ = port;
  GSList* uris = soup_server_get_uris(soup_->server);
  if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return true;
}

void DevServer::stop() {
  if (soup_->server) {
    soup_server_disconnect(soup_->server);
    g_object_unref(soup_->server);
    soup_->server = nullptr;
  }
  soup_->log.reset();
  if (db_) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  routes_.clear();
}

}  // namespace kelo
