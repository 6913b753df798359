// The user-defaults file as found on disk: loaded by the defaults, the stored
// event queue and the older access-token copy, then written back and read again
// without losing anything.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/user_defaults.h"
#include "sdk/bridge/CHKeychain.h"
#include "sdk/report/KeloSDKManager.h"
#include "sdk/util/Settings.h"
#include "server/DevKeys.h"

namespace {

// A property-list text ends at its first NUL byte (the format cannot hold one),
// so a text read with a NUL in it is written back cut there.
nlohmann::json cutAtNul(const nlohmann::json& value) {
  auto cut = [](const std::string& text) { return text.substr(0, text.find('\0')); };
  if (value.is_string()) return cut(value.get<std::string>());
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : value) out.push_back(cutAtNul(item));
    return out;
  }
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[cut(it.key())] = cutAtNul(it.value());
    return out;
  }
  return value;
}

std::string dumpOf(const nlohmann::json& value) {
  return cutAtNul(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void setUp() {
  static bool done = [] {
    kelo::fuzz::quietLogs();
    static auto app = kelo::fuzz::makeHeadlessApp();
    kelo::Settings s;
    s.apiBaseUrl = "https://127.0.0.1:9";
    s.desKey = kelo::DevKeys::randomDesKey();
    s.desIv = kelo::DevKeys::randomDesIv();
    kelo::setSettings(s);
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  auto& defaults = platform::UserDefaults::standard();
  const std::string path = defaults.filePath();
  std::error_code ec;
  std::filesystem::remove(path + ".corrupt", ec);
  kelo::fuzz::writeFile(path, std::string(reinterpret_cast<const char*>(data), size));
  defaults.reset();

  auto& manager = kelo::KeloSDKManager::getInstance();
  manager.getLogArrayFromUserDefaults();
  FUZZ_CHECK(manager.logArray().is_array());
  manager.getSDKAllInfoWithLog(true);
  defaults.objectForKey("logArray");
  kelo::CHKeychain::valueForName("AccessToken");
  kelo::CHKeychain::valueForName("appinfo");

  // Whatever was readable survives a write and a fresh read.
  defaults.setObject("fuzzMarker", 1);
  auto before = defaults.objectForKey("fuzzMarker");
  FUZZ_CHECK(before && *before == 1);
  nlohmann::json all = nlohmann::json::object();
  for (const char* key : {"logArray", "AccessToken", "appinfo", "fuzzMarker"})
    if (auto v = defaults.objectForKey(key)) all[key] = *v;
  if (defaults.synchronize()) {
    defaults.reset();
    nlohmann::json again = nlohmann::json::object();
    for (const char* key : {"logArray", "AccessToken", "appinfo", "fuzzMarker"})
      if (auto v = defaults.objectForKey(key)) again[key] = *v;
    FUZZ_CHECK(dumpOf(all) == dumpOf(again));
  }
  kelo::CHKeychain::deleteValue("AccessToken");
  kelo::CHKeychain::deleteValue("appinfo");
  platform::headless::headlessBackend()->loop().runUntilIdle();
  defaults.reset();
  return 0;
}
