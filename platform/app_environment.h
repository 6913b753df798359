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

// The name of the app's data folder: the bundle identifier when it makes a
// plain folder name (letters, digits, ".", "-", "_"; not "." or ".."), else
// the executable's name ("app" when there is none).
std::string dataFolderName(const std::string& bundleIdentifier, const std::string& executableName);

// The data folder to use when it should be `wanted` and was `previous` before:
// the previous folder is moved to the wanted place once. The wanted folder is
// used as it is when it already exists (the previous one is left alone); the
// previous folder is kept in use when it cannot be moved, so no data is lost.
std::string adoptDataFolder(const std::string& previous, const std::string& wanted);

}  // namespace platform
