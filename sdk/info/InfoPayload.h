#pragma once
// Builders of the device and app info objects, shared by the bridge web view,
// the host view's copy and the event reports.
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kelo/Settings.h"

namespace kelo {
class KeychainChoice;
}

namespace kelo::infopayload {

enum class Variant {
  Bridge,  // "imsi" is the device identifier, "channel_id" the Info.plist "KeloCID"
  Host,    // "imsi" is the persistent identifier, "channel_id" the constant "T3"
};

// The objects built and the page stores as last read, by one SDK: the
// builders below answer from it while their sources stay the same.
class InfoCache {
 public:
  // The page stores are read from the keychain of that store choice.
  explicit InfoCache(std::shared_ptr<KeychainChoice> keychain);
  ~InfoCache();
  InfoCache(const InfoCache&) = delete;
  InfoCache& operator=(const InfoCache&) = delete;
  struct State;
  State& state() { return *state_; }
  const std::shared_ptr<KeychainChoice>& keychain() const { return keychain_; }

 private:
  std::shared_ptr<KeychainChoice> keychain_;
  std::unique_ptr<State> state_;
};

// The SDK data object: eight text members, each present ("" when its source
// yields nothing). The settings give the DES key and IV and the MAC's interface.
nlohmann::json sdkData(InfoCache& cache, Variant variant, const Settings& settings);
// Base64 DES text of the JSON text of a fresh SDK data object; nothing when
// the encryption yields nothing.
std::optional<std::string> desSdkData(InfoCache& cache, Variant variant, const Settings& settings);
// A page store ("appinfo", "global") parsed; nothing when empty, unparsable or null.
std::optional<nlohmann::json> storeObject(InfoCache& cache, const std::string& name);
// JSON text of the all-info object.
std::string allInfo(InfoCache& cache, Variant variant, const Settings& settings);

}  // namespace kelo::infopayload
