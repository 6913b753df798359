// The server's tuning keys of its own settings file (server.json; its keys and
// files are read by loadServerSettingsFile, which ignores these).
#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/ConsoleAuth.h"
#include "server/DevServer.h"

namespace kelo {

namespace {

// Reads one key at a time into a field of the caller; a missing or null key leaves the field as it
// was. The first problem stops the rest, because find then returns null for every later key. The
// document and the problem text are held by reference and must outlive the reader.
class OptionReader {
 public:
  OptionReader(const nlohmann::json& doc, std::string& problem) : doc_(doc), problem_(problem) {}

  void text(const char* key, std::string& out) {
    const auto* v = find(key);
    if (!v) return;
    if (!v->is_string()) return fail(key, "is not a text");
    out = v->get<std::string>();
  }

  // A list of texts.
  void texts(const char* key, std::vector<std::string>& out) {
    const auto* v = find(key);
    if (!v) return;
    // Items gather in a local list, so a wrong item at the end leaves the field untouched. A good
    // list replaces the old one, and an empty list clears it.
    std::vector<std::string> list;
    if (!v->is_array()) return fail(key, "is not a list of texts");
    for (const auto& item : *v) {
      if (!item.is_string()) return fail(key, "is not a list of texts");
      list.push_back(item.get<std::string>());
    }
    out = std::move(list);
  }

  // A number from `low` to `high`.
  template <typename T>
  void number(const char* key, T& out, double low, double high) {
    const auto* v = find(key);
    if (!v) return;
    // Both bounds are allowed, and they are tested on the double before the cast. For an integer
    // field the cast then drops the fraction: with a low of 1, 2.7 is stored as 2 but 0.5 is
    // refused.
    if (!v->is_number() || v->get<double>() < low || v->get<double>() > high)
      return fail(key, "must be a number from " + shown(low) + " to " + shown(high));
    out = static_cast<T>(v->get<double>());
  }

 private:
  const nlohmann::json* find(const char* key) {
    auto it = doc_.find(key);
    return it == doc_.end() || it->is_null() || !problem_.empty() ? nullptr : &*it;
  }
  void fail(const char* key, const std::string& what) { problem_ = std::string("key \"") + key + "\" " + what; }
  static std::string shown(double value) {
    std::ostringstream out;
    // Stream formatting keeps the bounds short: 0.1 stays 0.1 where std::to_string gives 0.100000,
    // and 1e6 becomes 1e+06.
    out << value;
    return out.str();
  }

  const nlohmann::json& doc_;
  std::string& problem_;
};

}  // namespace

bool readServerOptions(const std::string& settingsFile, DevServerOptions& options, std::string* error) {
  std::ifstream in(settingsFile, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  // With exceptions off, malformed text gives a discarded value, which is not an object. A missing
  // file, bad syntax and a top-level list thus end in the same message.
  nlohmann::json doc = nlohmann::json::parse(buffer.str(), nullptr, false);
  if (!in || !doc.is_object()) {
    if (error) *error = "settings file " + settingsFile + ": cannot be read as a JSON object";
    return false;
  }
  std::string problem;
  // Fields are written as they are read, so after a false return the keys before the bad one have
  // already changed options.
  OptionReader r(doc, problem);
  r.text("database_url", options.databaseUrl);
  r.number("database_connections", options.databaseConnections, 1, 1000);
  r.text("listen_address", options.listenAddress);
  r.texts("trusted_proxies", options.trustedProxies);
  r.number("max_connections", options.http.maxConnections, 0, 1e6);
  r.number("max_bytes_in_flight", options.http.maxBytesInFlight, 0, 1e12);
  r.number("polling_threads", options.http.pollingThreads, 0, 256);
  r.number("listen_backlog", options.http.listenBacklog, 1, 65535);
  r.number("idle_timeout_seconds", options.http.idleTimeoutSeconds, 1, 86400);
  r.number("request_timeout_seconds", options.http.requestTimeoutSeconds, 0.1, 86400);
  r.number("max_body_bytes", options.http.maxBodyBytes, 1, 1e9);
  r.number("worker_threads", options.http.workerThreads, 1, 256);
  r.number("hash_threads", options.http.slowWorkerThreads, 1, 256);
  r.number("log_rate_per_second", options.logRatePerSecond, 0, 1e9);
  r.number("log_burst", options.logBurst, 1, 1e9);
  r.number("log_daily_quota", options.logDailyQuota, 0, 1e15);
  r.number("drain_timeout_seconds", options.drainTimeoutSeconds, 0, 3600);
  r.number("log_retention_days", options.logRetentionDays, 0, 36500);
  r.number("session_retention_days", options.sessionRetentionDays, 1, 36500);
  r.text("console_password_hash", options.consoleSecretHash);
  // An empty hash is accepted. Testing problem first keeps an earlier message from being replaced.
  if (problem.empty() && !options.consoleSecretHash.empty() && !console::isSecretHash(options.consoleSecretHash))
    problem = "key \"console_password_hash\" is not a hash made by \"kelo console-password\"";
  if (problem.empty()) return true;
  if (error) *error = "settings file " + settingsFile + ": " + problem;
  return false;
}

}  // namespace kelo
