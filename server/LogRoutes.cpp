// POST /index.php?r=log/logs: the SDK's event upload. The body is the JSON text
// {"s": DES text}; the decrypted payload's "log" records are stored with the
// payload's identifiers and the time received. The answer carries the server
// clock: {"result": seconds since 1970}.
//
// Limits: records per second per client address (LogLimiter) and records per
// app per UTC day (counted in the store, in the same transaction as the
// records). Past either the answer is 429 and nothing of the batch is kept; it
// still carries the clock, which the SDK reads from every answer.
#include <ctime>
#include <atomic>
#include <utility>
#include <vector>

#include "sdk/util/EncryptTool.h"
#include "sdk/util/JsonText.h"
#include "server/DevServer.h"
#include "server/LogStore.h"
#include "server/ServerRoutes.h"
#include "server/LogLimiter.h"
#include "server/Store.h"

namespace kelo {

namespace {

// A member as stored: text as is, absent or null as NULL, anything else as JSON.
std::optional<std::string> member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  return jsonText(*it);
}

int64_t serverClock(const DevServer& server) {
  return static_cast<int64_t>(time(nullptr)) + server.options().clockOffsetSeconds;
}

DevResponse tooMany(const DevServer& server, const char* code, const std::string& message, const char* retryAfter) {
  DevResponse r = DevResponse::json(429, jsonText({{"error", code}, {"message", message}, {"result", serverClock(server)}}));
  r.headers.push_back({"Retry-After", retryAfter});
  return r;
}

// The columns every record of a batch shares: the time received and the payload's identifiers.
std::vector<StoreValue> batchColumns(int64_t received, const nlohmann::json& payload) {
  std::vector<StoreValue> columns = {received};
  for (const char* key : {"appid", "channel_id", "uuid", "imsi", "machine_type", "os_version", "os", "packname",
                          "appname"})
    columns.push_back(storeText(member(payload, key)));
  return columns;
}

// The row of one record, appended to `params`: the batch's columns, then the record's own members.
void addLogRow(std::vector<StoreValue>& params, const std::vector<StoreValue>& batch, const nlohmann::json& record) {
  params.insert(params.end(), batch.begin(), batch.end());
  for (const char* key : {"key", "data", "time"}) params.push_back(storeText(member(record, key)));
  params.push_back(jsonText(record));
}

// The statements that store `records`: insertLogs for each full group of
// rows, insertLog for each row left over.
std::vector<std::pair<Statement, std::vector<StoreValue>>> logInserts(const std::vector<StoreValue>& batch,
                                                                      const nlohmann::json& records) {
  std::vector<std::pair<Statement, std::vector<StoreValue>>> inserts;
  const size_t grouped = records.size() - records.size() % kLogRowsPerInsert;
  for (size_t i = 0; i < records.size(); ++i) {
    if (i < grouped && i % kLogRowsPerInsert == 0) {
      inserts.emplace_back(Statement::insertLogs, std::vector<StoreValue>());
      inserts.back().second.reserve(kLogRowsPerInsert * kLogColumns);
    } else if (i >= grouped) {
      inserts.emplace_back(Statement::insertLog, std::vector<StoreValue>());
    }
    addLogRow(inserts.back().second, batch, records[i]);
  }
  return inserts;
}

enum class Stored { all, overQuota, nothing };

// The whole batch in one transaction with the app's count for the day, or none of it.
Stored storeBatch(DevServer& server, const nlohmann::json& payload, const nlohmann::json& records) {
  if (records.empty()) return Stored::all;  // a clock request
  const int64_t received = static_cast<int64_t>(time(nullptr));
  const int64_t quota = server.options().logDailyQuota;
  const auto count = static_cast<int64_t>(records.size());
  if (count > quota) return Stored::overQuota;
  // Rows are built before the transaction: SQLite has one writer at a time.
  const auto inserts = logInserts(batchColumns(received, payload), records);
  // Each worker thread charges a shard of its own: on PostgreSQL a batch holds
  // its shard's row lock until its commit is on disk, and batches drawing
  // shards at random kept waiting for one another's commits.
  static std::atomic<int> threads{0};
  thread_local const int shard = threads++ % kLogQuotaShards;
  const std::vector<StoreValue> charge = {member(payload, "appid").value_or(""), received / 86400, count, quota,
                                          int64_t{shard}};
  bool overQuota = false;
  bool committed = server.store().session()->transaction([&](StoreSession& session) {
    StoreResult charged = session.run(Statement::chargeLogQuota, charge);
    if (charged.status != StoreResult::ok) return false;
    if (charged.changed != 1) return !(overQuota = true);
    for (auto& [statement, params] : inserts) {
      if (session.run(statement, params).status != StoreResult::ok) return false;
    }
    return true;
  });
  if (committed) return Stored::all;
  return overQuota ? Stored::overQuota : Stored::nothing;
}

DevResponse receiveLogs(DevServer& server, const DevRequest& request) {
  // An empty bucket refuses before any decrypting.
  if (!server.logLimiter().hasAny(request.clientAddress))
    return tooMany(server, "rate_limited", "too many log records from this client; try again later", "1");
  auto wrapper = parseJson(request.body);
  if (!wrapper || !wrapper->is_object() || !wrapper->contains("s") || !(*wrapper)["s"].is_string())
    return DevResponse::error(400, "bad_request", "body must be the JSON object {\"s\": encrypted text}");
  const Settings& settings = server.settings();
  auto plain = EncryptTool::decrypt((*wrapper)["s"].get<std::string>(), settings.desKey, settings.desIvBytes());
  if (!plain) return DevResponse::error(400, "bad_payload", "the payload does not decrypt");
  auto payload = parseJson(*plain);
  if (!payload || !payload->is_object()) return DevResponse::error(400, "bad_payload", "the payload is not a JSON object");
  static const nlohmann::json kNoRecords = nlohmann::json::array();
  const nlohmann::json* records = &kNoRecords;
  if (auto it = payload->find("log"); it != payload->end()) {
    if (!it->is_array()) return DevResponse::error(400, "bad_payload", "\"log\" is not an array");
    for (auto& record : *it) {
      if (!record.is_object()) return DevResponse::error(400, "bad_payload", "a log record is not an object");
    }
    records = &*it;
  }

  if (!server.logLimiter().take(request.clientAddress, static_cast<double>(records->size())))
    return tooMany(server, "rate_limited", "too many log records from this client; try again later", "1");

  switch (storeBatch(server, *payload, *records)) {
    case Stored::all:
      return DevResponse::json(200, jsonText({{"result", serverClock(server)}}));
    case Stored::overQuota:
      return tooMany(server, "quota_exceeded", "this app's log records for today are used up", "3600");
    case Stored::nothing:
      break;
  }
  return DevResponse::error(500, "database", "could not store the records");
}

}  // namespace

void registerLogRoutes(DevServer& server) {
  server.addRoute("POST", "/index.php", receiveLogs, {{"r", "log/logs"}});
}

}  // namespace kelo
