#pragma once
// The log-upload variant of the SDK data object, its DES wrapper, and the
// splitting of a batch into uploads that each fit the cipher's limit.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kelo/Settings.h"
#include "sdk/info/InfoPayload.h"

namespace kelo {

// The six device keys, "appid", "channel_id" and "os".
nlohmann::json reportDataObject(infopayload::InfoCache& info, const std::optional<std::string>& appID,
                                const std::optional<std::string>& channelid, const Settings& settings);

// JSON text of {"s": DES text of the variant}, under the settings' DES key
// and IV; nothing when it is too long.
std::optional<std::string> encryptedWrapper(const nlohmann::json& variant, const Settings& settings);

// A stored log record as it is sent: "key", "data" and "time" only.
nlohmann::json sentRecord(const nlohmann::json& record);

// Whether the record, sent alone with `base`, fits the cipher's limit.
bool fitsAnUpload(const nlohmann::json& base, const nlohmann::json& record);

// Consecutive runs of `logs` (as given, sized as sent), oldest first, each
// small enough to upload with `base`. A record too large for any upload is
// left out and logged by key.
std::vector<nlohmann::json> splitIntoUploads(const nlohmann::json& base, const nlohmann::json& logs);

}  // namespace kelo
