// POST /index.php?r=log/logs: the SDK's event upload. The body is the JSON text
// {"s": DES text}; the decrypted payload's "log" records are stored with the
// payload's identifiers and the time received. The answer carries the server
// clock: {"result": seconds since 1970}.
#include <ctime>

#include "sdk/util/EncryptTool.h"
#include "sdk/util/JsonText.h"
#include "server/DevServer.h"
#include "server/LogStore.h"
#include "server/ServerRoutes.h"
#include "server/SqliteStatement.h"

namespace kelo {

namespace {

// A member as stored: text as is, absent or null as NULL, anything else as JSON.
std::optional<std::string> member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  return jsonText(*it);
}

void bindOptional(SqliteStatement& stmt, int index, const std::optional<std::string>& value) {
  if (value) stmt.bind(index, *value);  // unbound parameters are NULL
}

DevResponse receiveLogs(DevServer& server, const DevRequest& request) {
  auto wrapper = parseJson(request.body);
  if (!wrapper || !wrapper->is_object() || !wrapper->contains("s") || !(*wrapper)["s"].is_string())
    return DevResponse::error(400, "bad_request", "body must be the JSON object {\"s\": encrypted text}");
  const Settings& settings = server.settings();
  auto plain = EncryptTool::decrypt((*wrapper)["s"].get<std::string>(), settings.desKey, settings.desIvBytes());
  if (!plain) return DevResponse::error(400, "bad_payload", "the payload does not decrypt");
  auto payload = parseJson(*plain);
  if (!payload || !payload->is_object()) return DevResponse::error(400, "bad_payload", "the payload is not a JSON object");
  nlohmann::json records = nlohmann::json::array();
  if (auto it = payload->find("log"); it != payload->end()) {
    if (!it->is_array()) return DevResponse::error(400, "bad_payload", "\"log\" is not an array");
    for (auto& record : *it) {
      if (!record.is_object()) return DevResponse::error(400, "bad_payload", "a log record is not an object");
    }
    records = *it;
  }

  const int64_t received = static_cast<int64_t>(time(nullptr));
  if (!server.exec("BEGIN IMMEDIATE", nullptr)) return DevResponse::error(500, "database", "database busy");
  bool ok = true;
  for (auto& record : records) {
    SqliteStatement insert(server.db(),
                           "INSERT INTO log_records (received, appid, channel_id, uuid, imsi, machine_type,"
                           " os_version, os, packname, appname, key, data, time, record)"
                           " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, received);
    const char* payloadKeys[] = {"appid", "channel_id", "uuid", "imsi", "machine_type", "os_version", "os",
                                 "packname", "appname"};
    int index = 2;
    for (const char* key : payloadKeys) bindOptional(insert, index++, member(*payload, key));
    for (const char* key : {"key", "data", "time"}) bindOptional(insert, index++, member(record, key));
    insert.bind(index, jsonText(record));
    if (!insert.run()) {
      ok = false;
      break;
    }
  }
  if (!ok || !server.exec("COMMIT", nullptr)) {
    server.exec("ROLLBACK", nullptr);
    return DevResponse::error(500, "database", "could not store the records");
  }
  int64_t now = static_cast<int64_t>(time(nullptr)) + server.options().clockOffsetSeconds;
  return DevResponse::json(200, jsonText({{"result", now}}));
}

}  // namespace

bool createLogTables(DevServer& server, std::string* error) {
  return server.exec(
      "CREATE TABLE IF NOT EXISTS log_records (id INTEGER PRIMARY KEY AUTOINCREMENT, received INTEGER NOT NULL,"
      " appid TEXT, channel_id TEXT, uuid TEXT, imsi TEXT, machine_type TEXT, os_version TEXT, os TEXT,"
      " packname TEXT, appname TEXT, key TEXT, data TEXT, time TEXT, record TEXT NOT NULL);",
      error);
}

void registerLogRoutes(DevServer& server) {
  server.addRoute("POST", "/index.php", receiveLogs, {{"r", "log/logs"}});
}

}  // namespace kelo
