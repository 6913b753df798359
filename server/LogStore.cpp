#include "server/LogStore.h"

#include <filesystem>
#include <stdexcept>

#include "sdk/util/JsonText.h"
#include "server/SqliteStatement.h"

namespace kelo {

std::vector<nlohmann::json> readStoredLogs(const std::string& dataDir) {
  std::string path = (std::filesystem::path(dataDir) / "dev.sqlite").string();
  std::vector<nlohmann::json> out;
  if (!std::filesystem::exists(path)) return out;  // no server has run yet
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::string message = "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close_v2(db);
    throw std::runtime_error(message);
  }
  sqlite3_busy_timeout(db, 5000);
  {
    SqliteStatement exists(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'log_records'");
    if (exists.step() != SQLITE_ROW) {
      sqlite3_close_v2(db);
      return out;
    }
  }
  const char* columns[] = {"appid", "channel_id", "uuid", "imsi", "machine_type", "os_version", "os",
                           "packname", "appname", "key", "data", "time"};
  {
    SqliteStatement select(db,
                           "SELECT id, received, appid, channel_id, uuid, imsi, machine_type, os_version, os,"
                           " packname, appname, key, data, time, record FROM log_records ORDER BY id");
    int rc;
    while ((rc = select.step()) == SQLITE_ROW) {
      nlohmann::json row = {{"id", select.integer(0)}, {"received", select.integer(1)}};
      for (int i = 0; i < 12; ++i)
        row[columns[i]] = select.isNull(i + 2) ? nlohmann::json(nullptr) : nlohmann::json(select.text(i + 2));
      auto record = parseJson(select.text(14));
      row["record"] = record ? *record : nlohmann::json(nullptr);
      out.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
      std::string message = "cannot read " + path + ": " + select.errorMessage();
      sqlite3_close_v2(db);
      throw std::runtime_error(message);
    }
  }
  sqlite3_close_v2(db);
  return out;
}

}  // namespace kelo
