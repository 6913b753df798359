#include "sdk/report/KeloSDKManager.h"

#include "platform/log.h"
#include "platform/user_defaults.h"
#include "sdk/report/LogUpload.h"
#include "sdk/report/ReportPayload.h"

namespace kelo {

namespace {
const char* const kLogArrayKey = "logArray";

bool isLogRecord(const nlohmann::json& item) {
  if (!item.is_object()) return false;
  for (const char* key : {"key", "data", "time"}) {
    auto it = item.find(key);
    if (it == item.end() || !it->is_string()) return false;
  }
  return true;
}
}  // namespace

KeloSDKManager& KeloSDKManager::getInstance() {
  static KeloSDKManager* instance = new KeloSDKManager();
  return *instance;
}

KeloSDKManager::KeloSDKManager() = default;

void KeloSDKManager::initWithAppId(Text appId, Text channelId) {
  setAppID(std::move(appId));
  setChannelid(std::move(channelId));
  setLogArray(nlohmann::json::array());
  getLogArrayFromUserDefaults();
  commitNow(KlLog::KlLogWithKey(std::string("startreport"), getLogTime()));
}

void KeloSDKManager::addWithKey(const std::string& key, bool commit) { addWithKey(key, "", commit); }

void KeloSDKManager::addWithKey(const std::string& key, const std::string& data, bool commit) {
  auto log = KlLog::KlLogWithKey(key, data, getLogTime());
  if (commit) {
    commitNow(log);
    return;
  }
  ensureLoaded();
  nlohmann::json record = log->toDic();
  logArray_.push_back(record);
  // Appending journals the one record; otherwise the whole queue is written.
  auto& defaults = platform::UserDefaults::standard();
  if (loaded_ && defaults.appendToArray(kLogArrayKey, record, logArray_.size() - 1)) return;
  saveLogArrayToUserDefaults();
}

void KeloSDKManager::ensureLoaded() {
  // A record added before start-up must not be saved over the stored queue.
  if (!loaded_) getLogArrayFromUserDefaults();
}

const nlohmann::json& KeloSDKManager::logArray() {
  ensureLoaded();
  return logArray_;
}

void KeloSDKManager::setLogArray(nlohmann::json array) {
  logArray_ = array.is_array() ? std::move(array) : nlohmann::json::array();
}

void KeloSDKManager::saveLogArrayToUserDefaults() {
  auto& defaults = platform::UserDefaults::standard();
  defaults.setObject(kLogArrayKey, logArray_);
  defaults.synchronize();
  loaded_ = true;
}

void KeloSDKManager::getLogArrayFromUserDefaults() {
  auto stored = platform::UserDefaults::standard().objectForKey(kLogArrayKey);
  nlohmann::json queue = nlohmann::json::array();
  if (stored && stored->is_array()) {
    for (const auto& item : *stored) {
      if (isLogRecord(item)) queue.push_back(item);
    }
  }
  logArray_ = std::move(queue);
  loaded_ = true;
}

void KeloSDKManager::clear() {
  logArray_ = nlohmann::json::array();
  saveLogArrayToUserDefaults();
}

void KeloSDKManager::commitNow(const std::shared_ptr<KlLog>& log) {
  nlohmann::json logs = nlohmann::json::array();
  logs.push_back(log->toDic());
  uploadLogs(logs);
}

void KeloSDKManager::commit() {
  getLogArrayFromUserDefaults();
  nlohmann::json logs = logArray_;
  uploadLogs(logs);
  clear();
}

void KeloSDKManager::uploadLogs(const nlohmann::json& logs) {
  auto base = getSDKDataJsonWithLog(false);
  for (const auto& batch : splitIntoUploads(base, logs)) {
    base["log"] = batch;
    if (auto body = encryptedWrapper(base)) LogUploadQueue::shared().enqueue(*body);
  }
}

nlohmann::json KeloSDKManager::getSDKDataJsonWithLog(bool withLog) {
  nlohmann::json variant = reportDataObject(appID_, channelid_);
  if (withLog) {
    getLogArrayFromUserDefaults();
    variant["log"] = logArray_;
  }
  return variant;
}

std::optional<nlohmann::json> KeloSDKManager::getSDKAllInfoWithLog(bool withLog) {
  auto body = encryptedWrapper(getSDKDataJsonWithLog(withLog));
  if (!body) return std::nullopt;
  return nlohmann::json::parse(*body);
}

void KeloSDKManager::asynPostData(const std::string& body) { LogUploadQueue::shared().post(body); }

}  // namespace kelo
