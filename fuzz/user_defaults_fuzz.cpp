// The user-defaults file as found on disk, with the journal of appended items
// beside it: loaded by the defaults, the stored event queue and the older
// access-token copy, then written back and read again without losing anything.
//
// The first byte picks how the rest is used:
//   even  the defaults file
//   odd   the defaults file, then after the first "\n#journal\n" the entry
//         lines of a journal that extends it (its header is written here,
//         since it names the file's inode)
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/user_defaults.h"
#include "sdk/info/CHKeychain.h"
#include "sdk/report/KeloSDKManager.h"
#include "sdk/facade/SdkContext.h"
#include "sdk/util/Settings.h"
#include "server/DevKeys.h"
#include "tests/support/FileStores.h"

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
  if (size < 1) return 0;
  setUp();
  auto& defaults = platform::UserDefaults::standard();
  const std::string path = defaults.filePath();
  std::error_code ec;
  std::filesystem::remove(path + ".corrupt", ec);
  std::filesystem::remove(defaults.journalPath(), ec);
  std::filesystem::remove(defaults.previousPath(), ec);  // each input starts without an earlier version
  std::filesystem::remove(defaults.previousJournalPath(), ec);
  std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string journal;
  const bool withJournal = data[0] & 1;
  if (withJournal) {
    const std::string marker = "\n#journal\n";
    if (auto at = file.find(marker); at != std::string::npos) {
      journal = file.substr(at + marker.size());
      file.resize(at);
    }
  }
  kelo::fuzz::writeFile(path, file);
  if (withJournal) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      std::string header = nlohmann::json{{"inode", static_cast<unsigned long long>(st.st_ino)}}.dump() + "\n";
      kelo::fuzz::writeFile(defaults.journalPath(), header + journal);
    }
  }
  defaults.reset();

  auto& manager = kelo::KeloSDKManager::getInstance();
  manager.getLogArrayFromUserDefaults();
  FUZZ_CHECK(manager.logArray().is_array());
  manager.getSDKAllInfoWithLog(true);
  defaults.objectForKey("logArray");
  kelo::test::fileStores().valueForName("AccessToken");
  kelo::test::fileStores().valueForName("appinfo");

  // An event recorded now (journalled when it can be) is there after a restart.
  const std::size_t queued = manager.logArray().size();
  manager.addWithKey("fuzzevent", "payload", false);
  platform::headless::headlessBackend()->loop().runUntilIdle();
  defaults.reset();
  manager.getLogArrayFromUserDefaults();
  FUZZ_CHECK(manager.logArray().size() == queued + 1);
  FUZZ_CHECK(manager.logArray().back().value("key", "") == "fuzzevent");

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
  kelo::test::fileStores().deleteValue("AccessToken");
  kelo::test::fileStores().deleteValue("appinfo");
  platform::headless::headlessBackend()->loop().runUntilIdle();
  defaults.reset();
  return 0;
}
