// POST /index.php?r=log/logs: the SDK's event upload. The body is the JSON text
// {"s": DES text}; the decrypted payload's "log" records are stored with the
// payload's identifiers and the time received. The answer carries the server
// clock: {"result": seconds since 1970}.
//
// A payload may name its batch ("batch": up to 64 letters, digits, "-" or
// "_", made by the SDK for each upload): a batch of an app is stored once
// however often it comes, and one sent again is answered as the first was, so
// the SDK may send again an upload whose answer was lost.
//
// Limits: records per second per client address (LogLimiter) and records per
// app per UTC day (counted in the store, in the same transaction as the
// records). Past either the answer is 429 and nothing of the batch is kept; it
// still carries the clock, which the SDK reads from every answer.
#include <ctime>
#include <atomic>
#include <limits>
#include <optional>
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
void addLogRow(std::vector<StoreValue>& params, const std::vector<StoreValue>& batch, const nlohmann::json& record,
               const StoreValue& batchName) {
  params.insert(params.end(), batch.begin(), batch.end());
  for (const char* key : {"key", "data", "time"}) params.push_back(storeText(member(record, key)));
  params.push_back(jsonText(record));
  params.push_back(batchName);
}

// The statements that store `records`: insertLogs for each full group of
// rows, insertLog for each row left over.
std::vector<std::pair<Statement, std::vector<StoreValue>>> logInserts(const std::vector<StoreValue>& batch,
                                                                      const nlohmann::json& records,
                                                                      const StoreValue& batchName) {
  std::vector<std::pair<Statement, std::vector<StoreValue>>> inserts;
  const size_t grouped = records.size() - records.size() % kLogRowsPerInsert;
  for (size_t i = 0; i < records.size(); ++i) {
    if (i < grouped && i % kLogRowsPerInsert == 0) {
      inserts.emplace_back(Statement::insertLogs, std::vector<StoreValue>());
      inserts.back().second.reserve(kLogRowsPerInsert * kLogColumns);
    } else if (i >= grouped) {
      inserts.emplace_back(Statement::insertLog, std::vector<StoreValue>());
    }
    addLogRow(inserts.back().second, batch, records[i], batchName);
  }
  return inserts;
}

enum class Stored { all, again, overQuota, nothing };

struct StoreOutcome {
  Stored stored;
  StoreFailure failure;  // for nothing
};

// The batch name of a payload: absent, or its text when well formed.
std::optional<std::optional<std::string>> batchName(const nlohmann::json& payload) {
  auto it = payload.find("batch");
  if (it == payload.end()) return std::optional<std::string>();
  if (!it->is_string()) return std::nullopt;
  const std::string& name = it->get_ref<const std::string&>();
  if (name.empty() || name.size() > 64 ||
      name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") != std::string::npos)
    return std::nullopt;
  return std::optional<std::string>(name);
}

// The whole batch in one transaction with its name and the app's count for
// the day, or none of it.
StoreOutcome storeBatch(DevServer& server, const nlohmann::json& payload, const std::optional<std::string>& batch,
                        const nlohmann::json& records) {
  if (records.empty()) return {Stored::all, {}};  // a clock request
  const int64_t received = static_cast<int64_t>(time(nullptr));
  const int64_t quota = server.options().logDailyQuota;
  const auto count = static_cast<int64_t>(records.size());
  if (quota && count > quota) return {Stored::overQuota, {}};
  // Rows are built before the transaction: SQLite has one writer at a time.
  const auto inserts = logInserts(batchColumns(received, payload), records, storeText(batch));
  // Each worker thread charges a shard of its own: on PostgreSQL a batch holds
  // its shard's row lock until its commit is on disk, and batches drawing
  // shards at random kept waiting for one another's commits.
  static std::atomic<int> threads{0};
  thread_local const int shard = threads++ % kLogQuotaShards;
  const std::string appid = member(payload, "appid").value_or("");
  // A quota of 0 is none: the charge's bound is then more than any day holds.
  const std::vector<StoreValue> charge = {appid, received / 86400, count,
                                          quota ? quota : std::numeric_limits<int64_t>::max() / 2, int64_t{shard}};
  bool overQuota = false, again = false;
  auto session = server.store().session();
  bool committed = session->transaction([&](StoreSession& s) {
    if (batch) {
      StoreResult named = s.run(Statement::insertLogBatch, {appid, *batch, received});
      if (named.status != StoreResult::ok) return false;
      if (named.changed != 1) return !(again = true);
    }
    StoreResult charged = s.run(Statement::chargeLogQuota, charge);
    if (charged.status != StoreResult::ok) return false;
    if (charged.changed != 1) return !(overQuota = true);
    for (auto& [statement, params] : inserts) {
      if (s.run(statement, params).status != StoreResult::ok) return false;
    }
    return true;
  });
  if (committed) return {Stored::all, {}};
  if (again) return {Stored::again, {}};
  if (overQuota) return {Stored::overQuota, {}};
  return {Stored::nothing, session->lastFailure()};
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
  const auto batch = batchName(*payload);
  if (!batch) return DevResponse::error(400, "bad_payload", "\"batch\" is not a batch name");

  if (!server.logLimiter().take(request.clientAddress, static_cast<double>(records->size())))
    return tooMany(server, "rate_limited", "too many log records from this client; try again later", "1");

  const StoreOutcome outcome = storeBatch(server, *payload, *batch, *records);
  switch (outcome.stored) {
    case Stored::all:
    case Stored::again:
      return DevResponse::json(200, jsonText({{"result", serverClock(server)}}));
    case Stored::overQuota:
      return tooMany(server, "quota_exceeded", "this app's log records for today are used up", "3600");
    case Stored::nothing:
      break;
  }
  return server.storeFailed("could not store the records", outcome.failure);
}

}  // namespace

void registerLogRoutes(DevServer& server) {
  server.addRoute("POST", "/index.php", receiveLogs, {{"r", "log/logs"}});
}

}  // namespace kelo
