#pragma once
// The reporting singleton: event records, the stored queue, uploads to the log
// endpoint and the server-corrected clock.
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "sdk/env/SdkEnvironment.h"
#include "sdk/info/InfoPayload.h"
#include "sdk/report/KlLog.h"
#include "sdk/report/LogUpload.h"

namespace kelo {

class KeloSDKManager : public std::enable_shared_from_this<KeloSDKManager> {
 public:
  using Text = std::optional<std::string>;
  // The SDK's reporting, that of the facade's context.
  static KeloSDKManager& getInstance();
  // Reports in the environment (settings, transport, events) and reads its
  // upload queue's answers while it is there; the device keys come from `info`.
  static std::shared_ptr<KeloSDKManager> create(std::shared_ptr<SdkEnvironment> environment,
                                                std::shared_ptr<infopayload::InfoCache> info);
  KeloSDKManager(const KeloSDKManager&) = delete;
  KeloSDKManager& operator=(const KeloSDKManager&) = delete;

  void initWithAppId(Text appId, Text channelId);
  void addWithKey(const std::string& key, bool commit);
  void addWithKey(const std::string& key, const std::string& data, bool commit);
  void saveLogArrayToUserDefaults();
  void getLogArrayFromUserDefaults();
  void clear();
  void commit();
  void commitNow(const std::shared_ptr<KlLog>& log);
  void destory() {}

  nlohmann::json getSDKDataJsonWithLog(bool withLog);
  // {"s": DES text}; nothing when the variant is too long to encrypt.
  std::optional<nlohmann::json> getSDKAllInfoWithLog(bool withLog);
  std::string getMACAddress() const;
  void asynPostData(const std::string& body);
  std::string getLocalTime() const;
  std::string getLogTime() const;

  // Called by the upload connections.
  void handleAnswer(const std::string& body);
  void handleFailure(const std::string& description);

  const nlohmann::json& logArray();
  void setLogArray(nlohmann::json array);
  const Text& initServersTime() const { return serversTime_; }
  void setInitServersTime(Text v) { serversTime_ = std::move(v); }
  const Text& initLocalTime() const { return localTime_; }
  void setInitLocalTime(Text v) { localTime_ = std::move(v); }
  const Text& appID() const { return appID_; }
  void setAppID(Text v) { appID_ = std::move(v); }
  const Text& channelid() const { return channelid_; }
  void setChannelid(Text v) { channelid_ = std::move(v); }
  // The body of the answer received last.
  const std::string& connectData() const { return connectData_; }
  void setConnectData(std::string v) { connectData_ = std::move(v); }

 private:
  KeloSDKManager(std::shared_ptr<SdkEnvironment> environment, std::shared_ptr<infopayload::InfoCache> info);
  void ensureLoaded();
  // Stores a record at the end of the stored queue (in memory until it can be written).
  void store(const nlohmann::json& record);
  // Removes the delivered records from the stored queue.
  void removeDelivered();
  void uploadEnded(const std::set<std::string>& ids, bool delivered);
  std::shared_ptr<SdkEnvironment> environment_;
  std::shared_ptr<infopayload::InfoCache> info_;
  LogUploadQueue uploads_;
  nlohmann::json logArray_ = nlohmann::json::array();
  bool loaded_ = false;
  // Stored records an upload carries now, and delivered ones still stored
  // (their removal could not be written yet), by record id.
  std::set<std::string> inFlight_, delivered_;
  Text serversTime_, localTime_;
  Text appID_ = " ", channelid_ = " ";
  std::string connectData_;
};

}  // namespace kelo
