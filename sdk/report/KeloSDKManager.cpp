#include "sdk/report/KeloSDKManager.h"

#include <openssl/rand.h>

#include <map>
#include <memory>
#include <vector>

#include "platform/log.h"
#include "platform/user_defaults.h"
#include "sdk/report/LogUpload.h"
#include "sdk/report/ReportPayload.h"

namespace kelo {

namespace {
const char* const kLogArrayKey = "logArray";
// Each stored record carries an id beside its three texts, so that a delivered
// upload removes exactly its own records, whichever process stored them. The
// id is never sent.
const char* const kIdKey = "id";

bool isLogRecord(const nlohmann::json& item) {
  if (!item.is_object()) return false;
  for (const char* key : {"key", "data", "time"}) {
    auto it = item.find(key);
    if (it == item.end() || !it->is_string()) return false;
  }
  return true;
}
std::string newRecordId() {
  unsigned char bytes[8] = {};
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    static unsigned long long counter = 0;  // unique within the process at least
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(++counter >> (8 * i));
  }
  constexpr const char* hex = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += hex[b >> 4];
    id += hex[b & 0xF];
  }
  return id;
}

std::string idOf(const nlohmann::json& record) {
  auto it = record.find(kIdKey);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A record sent in an upload keeps the name of its batch, and goes again
// only in that batch: the server stores a batch once however often it comes,
// so an upload whose answer was lost may be sent again. Never sent per record.
const char* const kBatchKey = "batch";

std::string batchOf(const nlohmann::json& record) {
  auto it = record.find(kBatchKey);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string newBatchName() { return newRecordId() + newRecordId(); }

struct Batch {
  std::string name;
  nlohmann::json records;
  bool fresh = false;  // named now, not yet in the store
};

// The uploads of `waiting`, oldest first: records sent before go again in
// their batch (when it still fits), the others are split afresh and named.
std::vector<Batch> batchesOf(const nlohmann::json& base, const nlohmann::json& waiting) {
  std::vector<Batch> batches;
  nlohmann::json loose = nlohmann::json::array();
  auto splitLoose = [&] {
    if (loose.empty()) return;
    for (auto& run : splitIntoUploads(base, loose)) batches.push_back({newBatchName(), run, true});
    loose = nlohmann::json::array();
  };
  for (std::size_t i = 0; i < waiting.size();) {
    const std::string name = batchOf(waiting[i]);
    std::size_t end = i + 1;
    while (!name.empty() && end < waiting.size() && batchOf(waiting[end]) == name) ++end;
    nlohmann::json group = nlohmann::json::array();
    for (std::size_t j = i; j < end; ++j) group.push_back(waiting[j]);
    i = end;
    auto pieces = name.empty() ? std::vector<nlohmann::json>() : splitIntoUploads(base, group);
    if (pieces.size() == 1 && pieces[0].size() == group.size()) {
      splitLoose();
      batches.push_back({name, group, false});
    } else {
      for (auto& record : group) loose.push_back(record);
    }
  }
  splitLoose();
  // Nothing waiting: one upload without records (it asks for the clock).
  if (batches.empty()) batches.push_back({newBatchName(), nlohmann::json::array(), false});
  return batches;
}

// Writes the names of fresh batches to their records, in the store and in `memory`.
void nameBatches(const std::vector<Batch>& batches, nlohmann::json& memory) {
  std::map<std::string, std::string> names;  // record id -> batch
  for (const auto& batch : batches)
    if (batch.fresh)
      for (const auto& record : batch.records) names[idOf(record)] = batch.name;
  if (names.empty()) return;
  auto named = [&](const nlohmann::json& records) {
    nlohmann::json out = records;
    for (auto& record : out)
      if (auto it = names.find(idOf(record)); record.is_object() && it != names.end()) record[kBatchKey] = it->second;
    return out;
  };
  platform::UserDefaults::standard().updateObject(kLogArrayKey, [&](const std::optional<nlohmann::json>& stored) {
    return stored && stored->is_array() ? named(*stored) : stored.value_or(nullptr);
  });
  memory = named(memory);
}

nlohmann::json storedRecord(const KlLog& log) {
  nlohmann::json record = log.toDic();
  record[kIdKey] = newRecordId();
  return record;
}

nlohmann::json sentRecords(const nlohmann::json& records) {
  nlohmann::json sent = nlohmann::json::array();
  for (const auto& record : records) sent.push_back(sentRecord(record));
  return sent;
}

}  // namespace

std::shared_ptr<KeloSDKManager> KeloSDKManager::create(std::shared_ptr<SdkEnvironment> environment,
                                                       std::shared_ptr<infopayload::InfoCache> info) {
  std::shared_ptr<KeloSDKManager> manager(new KeloSDKManager(std::move(environment), std::move(info)));
  std::weak_ptr<KeloSDKManager> weak = manager;
  manager->uploads_.setObserver({[weak](const std::string& answer) {
                                   if (auto m = weak.lock()) m->handleAnswer(answer);
                                 },
                                 [weak](const std::string& failure) {
                                   if (auto m = weak.lock()) m->handleFailure(failure);
                                 },
                                 [environment = manager->environment_](KeloErrorCode code, const std::string& message) {
                                   environment->events().reportFailure(code, message);
                                 }});
  return manager;
}

KeloSDKManager::KeloSDKManager(std::shared_ptr<SdkEnvironment> environment,
                               std::shared_ptr<infopayload::InfoCache> info)
    : environment_(std::move(environment)), info_(std::move(info)), uploads_(environment_) {}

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
  store(storedRecord(*log));
}

void KeloSDKManager::store(const nlohmann::json& record) {
  ensureLoaded();
  logArray_.push_back(record);
  // Journals the one record; one that cannot be written yet stays in memory
  // and goes to disk, in order, with the next write that succeeds.
  auto& defaults = platform::UserDefaults::standard();
  if (defaults.appendToArray(kLogArrayKey, record)) return;
  // Something else than a queue under the key: the queue takes its place.
  defaults.updateObject(kLogArrayKey, [&](const std::optional<nlohmann::json>& stored) {
    nlohmann::json queue = stored && stored->is_array() ? *stored : nlohmann::json::array();
    if (!stored || !stored->is_array()) queue.push_back(record);
    return queue;
  });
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
  nlohmann::json record = storedRecord(*log);
  record[kBatchKey] = newBatchName();
  auto base = getSDKDataJsonWithLog(false);
  base[kBatchKey] = record[kBatchKey];
  if (!fitsAnUpload(base, record)) {
    splitIntoUploads(base, nlohmann::json::array({record}));  // logs it
    return;
  }
  base["log"] = sentRecords(nlohmann::json::array({record}));
  auto body = encryptedWrapper(base, environment_->settings());
  if (!body) return;
  // At once, whatever batch is on its way; an event whose upload is not
  // delivered joins the stored queue for the next batch.
  uploads_.post({*body, [weak = weak_from_this(), record](bool delivered) {
                   auto manager = weak.lock();
                   if (manager && !delivered) manager->store(record);
                 }});
}

void KeloSDKManager::commit() {
  auto base = getSDKDataJsonWithLog(false);
  nlohmann::json queue = nlohmann::json::array();
  // Under the store's lock: records of an older release get their id, records
  // no upload can carry and records already delivered go.
  auto tidy = [&](const std::optional<nlohmann::json>& stored) {
    queue = nlohmann::json::array();
    if (stored && stored->is_array()) {
      for (const auto& item : *stored) {
        if (!isLogRecord(item) || delivered_.count(idOf(item))) continue;
        if (!fitsAnUpload(base, item)) {
          platform::NSLog("日志记录过大,无法上传: " + item.value("key", std::string()));
          continue;
        }
        nlohmann::json record = item;
        if (idOf(record).empty()) record[kIdKey] = newRecordId();
        queue.push_back(std::move(record));
      }
    }
    return queue;
  };
  if (platform::UserDefaults::standard().updateObject(kLogArrayKey, tidy)) delivered_.clear();
  logArray_ = queue;
  loaded_ = true;

  // Records already on their way stay with their upload.
  nlohmann::json waiting = nlohmann::json::array();
  for (const auto& record : queue)
    if (!inFlight_.count(idOf(record))) waiting.push_back(record);
  if (waiting.empty() && !queue.empty()) return;
  base[kBatchKey] = newBatchName();  // its room, for the sizes
  const auto batches = batchesOf(base, waiting);
  nameBatches(batches, logArray_);
  for (const auto& batch : batches) {
    base["log"] = sentRecords(batch.records);
    base[kBatchKey] = batch.name;
    auto body = encryptedWrapper(base, environment_->settings());
    if (!body) continue;
    std::set<std::string> ids;
    for (const auto& record : batch.records) ids.insert(idOf(record));
    inFlight_.insert(ids.begin(), ids.end());
    uploads_.enqueue({*body, [weak = weak_from_this(), ids](bool delivered) {
                        if (auto manager = weak.lock()) manager->uploadEnded(ids, delivered);
                      }});
  }
}

void KeloSDKManager::uploadEnded(const std::set<std::string>& ids, bool delivered) {
  for (const auto& id : ids) inFlight_.erase(id);
  // Undelivered records stay stored where they are, ahead of newer ones.
  if (!delivered) return;
  delivered_.insert(ids.begin(), ids.end());
  removeDelivered();
}

void KeloSDKManager::removeDelivered() {
  auto without = [this](const nlohmann::json& records) {
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& record : records)
      if (!delivered_.count(idOf(record))) kept.push_back(record);
    return kept;
  };
  bool removed = platform::UserDefaults::standard().updateObject(
      kLogArrayKey, [&](const std::optional<nlohmann::json>& stored) -> nlohmann::json {
        if (!stored || !stored->is_array()) return stored.value_or(nullptr);
        return without(*stored);
      });
  logArray_ = without(logArray_);
  // Otherwise the next commit leaves them out and tries again.
  if (removed) delivered_.clear();
}

nlohmann::json KeloSDKManager::getSDKDataJsonWithLog(bool withLog) {
  nlohmann::json variant = reportDataObject(*info_, appID_, channelid_, environment_->settings());
  if (withLog) {
    getLogArrayFromUserDefaults();
    variant["log"] = sentRecords(logArray_);
  }
  return variant;
}

std::optional<nlohmann::json> KeloSDKManager::getSDKAllInfoWithLog(bool withLog) {
  auto body = encryptedWrapper(getSDKDataJsonWithLog(withLog), environment_->settings());
  if (!body) return std::nullopt;
  return nlohmann::json::parse(*body);
}

void KeloSDKManager::asynPostData(const std::string& body) { uploads_.post({body, nullptr}); }

}  // namespace kelo
