// The app bundle's Info.plist as found on disk (XML or binary property list),
// read by the bundle and by everything that asks it: identifiers, the app name,
// the URL scheme, the user-defaults file name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "fuzz/PageWorld.h"
#include "platform/bundle.h"
#include "platform/user_defaults.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/util/Settings.h"
#include "server/DevKeys.h"

namespace {

using World = kelo::fuzz::PageWorld;
World& world() { return kelo::fuzz::pageWorld(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  kelo::fuzz::writeFile(w.app.bundleDir + "/Info.plist", bytes);
  platform::readPropertyList(w.app.bundleDir + "/Info.plist");
  auto& bundle = platform::Bundle::main();
  bundle.reload();
  FUZZ_CHECK(bundle.infoDictionary().is_object());
  bundle.stringForKey("KeloAPPID");
  bundle.stringForKey("KeloCID");
  bundle.objectForInfoDictionaryKey("CFBundleURLTypes");
  bundle.bundleIdentifier();
  bundle.pathForResource("test", "html");

  // The defaults file is named after the bundle identifier and stays in Preferences.
  const std::string defaultsPath = platform::UserDefaults::standard().filePath();
  const std::string prefs = w.app.dataDir + "/Preferences/";
  FUZZ_CHECK(defaultsPath.compare(0, prefs.size(), prefs) == 0);
  FUZZ_CHECK(defaultsPath.find('/', prefs.size()) == std::string::npos);

  w.web->getSDKDataJson();
  w.web->getSDKAllInfo(std::string("cb"));
  w.host->getSDKDataJson();
  return 0;
}
