/*
 * Supplies the steps of a log upload: the base object, the split of a batch into runs of records,
 * and the encrypted text. Sizes are measured on the JSON text of the base with an empty "log"
 * array plus the records as sentRecord() cuts them down, so the text to encrypt must be put
 * together the same way to stay within the limit.
 */
#include "sdk/report/ReportPayload.h"

#include "platform/log.h"
#include "sdk/info/InfoPayload.h"
#include "sdk/util/EncryptTool.h"
#include "sdk/util/JsonText.h"

namespace kelo {

namespace {
// The cipher's work area holds 1024 bytes, so the plain text must stay below it.
constexpr std::size_t kMaxPlainText = 1023;
}  // namespace

nlohmann::json reportDataObject(infopayload::InfoCache& info, const std::optional<std::string>& appID,
                                const std::optional<std::string>& channelid, const Settings& settings) {
  // The six device keys are those of the SDK data object, from the same sources.
  nlohmann::json variant = infopayload::sdkData(info, infopayload::Variant::Bridge, settings);
  variant["appid"] = appID.value_or("");
  variant["channel_id"] = channelid.value_or("");
  variant["os"] = "ios";
  return variant;
}

std::optional<std::string> encryptedWrapper(const nlohmann::json& variant, const Settings& settings) {
  // With padding, 1023 bytes become 1024 and pass, while 1024 would become 1032 and give nothing.
  // A DES key shorter than 8 bytes gives nothing too.
  auto cipher = EncryptTool::et(settings.desIvBytes())->encryptUseDES(jsonText(variant), settings.desKey);
  if (!cipher) return std::nullopt;
  nlohmann::json wrapper = nlohmann::json::object();
  wrapper["s"] = *cipher;
  return jsonText(wrapper);
}

nlohmann::json sentRecord(const nlohmann::json& record) {
  nlohmann::json sent = nlohmann::json::object();
  for (const char* key : {"key", "data", "time"})
    if (auto it = record.find(key); it != record.end()) sent[key] = *it;
  return sent;
}

namespace {
std::size_t emptyUploadSize(const nlohmann::json& base) {
  nlohmann::json empty = base;
  empty["log"] = nlohmann::json::array();
  return jsonText(empty).size();
}
}  // namespace

bool fitsAnUpload(const nlohmann::json& base, const nlohmann::json& record) {
  return emptyUploadSize(base) + jsonText(sentRecord(record)).size() <= kMaxPlainText;
}

std::vector<nlohmann::json> splitIntoUploads(const nlohmann::json& base, const nlohmann::json& logs) {
  const std::size_t emptySize = emptyUploadSize(base);

  std::vector<nlohmann::json> uploads;
  nlohmann::json current = nlohmann::json::array();
  std::size_t currentSize = emptySize;
  for (const auto& record : logs) {
    std::size_t recordSize = jsonText(sentRecord(record)).size();
    if (emptySize + recordSize > kMaxPlainText) {
      platform::NSLog("日志记录过大,无法上传: " + record.value("key", std::string()));
      continue;
    }
    std::size_t added = recordSize + (current.empty() ? 0 : 1);  // the separating comma
    // With an empty size of 300 and records of 400, 322 and 100, the first two reach 300 + 400 + 1
    // + 322 = 1023 and share an upload; the third starts the next one at 400.
    if (currentSize + added > kMaxPlainText) {
      uploads.push_back(std::move(current));
      current = nlohmann::json::array();
      currentSize = emptySize;
      added = recordSize;
    }
    // The whole record is kept, though only its sentRecord() form was measured.
    current.push_back(record);
    currentSize += added;
  }
  // An empty batch still yields one upload with no records, but a batch whose records were all too
  // large yields none.
  if (!current.empty() || (uploads.empty() && logs.empty())) uploads.push_back(std::move(current));
  return uploads;
}

}  // namespace kelo
