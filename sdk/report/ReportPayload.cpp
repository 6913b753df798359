#include "sdk/report/ReportPayload.h"

#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/log.h"
#include "sdk/report/KeloSDKManager.h"
#include "sdk/util/EncryptTool.h"
#include "sdk/util/InfoTool.h"
#include "sdk/util/JsonText.h"
#include "sdk/util/Settings.h"

namespace kelo {

namespace {
// The cipher's work area holds 1024 bytes, so the plain text must stay below it.
constexpr std::size_t kMaxPlainText = 1023;

std::string textOrEmpty(const std::optional<std::string>& text) { return text.value_or(""); }

std::string deviceIdentifier() {
  if (InfoTool::majorSystemVersion() < 7) return KeloSDKManager::getMACAddress();
  return platform::Device::current().advertisingIdentifier();
}
}  // namespace

nlohmann::json reportDataObject(const std::optional<std::string>& appID, const std::optional<std::string>& channelid) {
  auto info = InfoTool::getData();
  auto& bundle = platform::Bundle::main();
  std::string identifier = deviceIdentifier();
  nlohmann::json variant = nlohmann::json::object();
  variant["os_version"] = textOrEmpty(info->version());
  variant["uuid"] = identifier;
  variant["imsi"] = identifier;
  variant["machine_type"] = textOrEmpty(info->modeType());
  variant["packname"] = textOrEmpty(bundle.bundleIdentifier());
  variant["appname"] = textOrEmpty(bundle.stringForKey("CFBundleDisplayName"));
  variant["appid"] = textOrEmpty(appID);
  variant["channel_id"] = textOrEmpty(channelid);
  variant["os"] = "ios";
  return variant;
}

std::optional<std::string> encryptedWrapper(const nlohmann::json& variant) {
  auto cipher = EncryptTool::et()->encryptUseDES(jsonText(variant), settings().desKey);
  if (!cipher) return std::nullopt;
  nlohmann::json wrapper = nlohmann::json::object();
  wrapper["s"] = *cipher;
  return jsonText(wrapper);
}

std::vector<nlohmann::json> splitIntoUploads(const nlohmann::json& base, const nlohmann::json& logs) {
  nlohmann::json empty = base;
  empty["log"] = nlohmann::json::array();
  const std::size_t emptySize = jsonText(empty).size();

  std::vector<nlohmann::json> uploads;
  nlohmann::json current = nlohmann::json::array();
  std::size_t currentSize = emptySize;
  for (const auto& record : logs) {
    std::size_t recordSize = jsonText(record).size();
    if (emptySize + recordSize > kMaxPlainText) {
      platform::NSLog("日志记录过大,无法上传: " + record.value("key", std::string()));
      continue;
    }
    std::size_t added = recordSize + (current.empty() ? 0 : 1);  // the separating comma
    if (currentSize + added > kMaxPlainText) {
      uploads.push_back(std::move(current));
      current = nlohmann::json::array();
      currentSize = emptySize;
      added = recordSize;
    }
    current.push_back(record);
    currentSize += added;
  }
  if (!current.empty() || (uploads.empty() && logs.empty())) uploads.push_back(std::move(current));
  return uploads;
}

}  // namespace kelo
