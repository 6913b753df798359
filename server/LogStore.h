#pragma once
// Reading the development server's stored log records (used by `kelo logs`
// and by tests).
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelo {

class Store;

// Every stored record, oldest first, as one JSON object each:
// {"id", "received", "appid", "channel_id", "uuid", "imsi", "machine_type",
//  "os_version", "os", "packname", "appname", "key", "data", "time", "record"}
// where "record" is the log record object as uploaded and absent fields are
// null. Throws std::runtime_error when the store cannot be read.
std::vector<nlohmann::json> readStoredLogs(Store& store);
// The same from the SQLite store in `dataDir` (nothing when no server has run there).
std::vector<nlohmann::json> readStoredLogs(const std::string& dataDir);
// The same from the store a server with these settings uses ("database_url", else "data_dir").
std::vector<nlohmann::json> readStoredLogs(const std::string& databaseUrl, const std::string& dataDir);

}  // namespace kelo
