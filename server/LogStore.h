#pragma once
// Reading the development server's stored log records (used by `kelo logs`
// and by tests).
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelo {

// Every stored record, oldest first, as one JSON object each:
// {"id", "received", "appid", "channel_id", "uuid", "imsi", "machine_type",
//  "os_version", "os", "packname", "appname", "key", "data", "time", "record"}
// where "record" is the log record object as uploaded and absent fields are
// null. Throws std::runtime_error when the database cannot be read.
std::vector<nlohmann::json> readStoredLogs(const std::string& dataDir);

}  // namespace kelo
