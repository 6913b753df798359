#pragma once
// Where the app lives: its bundle (executable folder with Info.plist and
// resources) and its data directory (Documents, keychain, user defaults).
#include <string>

namespace platform {

struct AppEnvironment {
  std::string bundlePath;  // folder holding Info.plist and the resources
  std::string dataDir;     // the app's home: Documents/, Keychain/, Preferences/
};

void setAppEnvironment(const AppEnvironment& environment);
const AppEnvironment& appEnvironment();
// dataDir + "/Documents", created on first use.
std::string documentsDirectory();

}  // namespace platform
