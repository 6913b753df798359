/*
 * Turns the rows of selectLogs into JSON objects by column position. The overload with a URL and a
 * directory opens a store for the one call and hands it to the Store& overload, while the
 * directory-only one goes through it with an empty URL.
 */
#include "server/LogStore.h"

#include <filesystem>
#include <stdexcept>

#include "sdk/util/JsonText.h"
#include "server/Store.h"

namespace kelo {

std::vector<nlohmann::json> readStoredLogs(Store& store) {
  StoreResult result = store.session()->run(Statement::selectLogs, {});
  if (result.status != StoreResult::ok) throw std::runtime_error("cannot read the log records: " + result.message);
  const char* columns[] = {"appid", "channel_id", "uuid", "imsi", "machine_type", "os_version", "os",
                           "packname", "appname", "key", "data", "time"};
  std::vector<nlohmann::json> out;
  for (const StoreRow& row : result.rows) {
    nlohmann::json shown = {{"id", storeInteger(row[0])}, {"received", storeInteger(row[1])}};
    // row[0] and row[1] are already used, so name i belongs to row[i + 2]: "appid" is row[2] and
    // "time" row[13]. The names must keep the statement's column order.
    for (int i = 0; i < 12; ++i) shown[columns[i]] = row[i + 2] ? nlohmann::json(*row[i + 2]) : nlohmann::json(nullptr);
    auto record = parseJson(row[14].value_or(""));
    // A record that does not parse is shown as null, and its row is still listed.
    shown["record"] = record ? *record : nlohmann::json(nullptr);
    out.push_back(std::move(shown));
  }
  return out;
}

std::vector<nlohmann::json> readStoredLogs(const std::string& databaseUrl, const std::string& dataDir) {
  std::string path = (std::filesystem::path(dataDir) / "dev.sqlite").string();
  if (databaseUrl.empty() && !std::filesystem::exists(path)) return {};  // no server has run yet
  std::string error;
  auto store = Store::open(databaseUrl, path, 1, &error);
  if (!store) throw std::runtime_error(error);
  return readStoredLogs(*store);
}

std::vector<nlohmann::json> readStoredLogs(const std::string& dataDir) { return readStoredLogs("", dataDir); }

}  // namespace kelo
