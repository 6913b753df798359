#pragma once
// The settings file reader and checks of settings values (the game's side of
// it is kelo/Settings.h; the settings in use belong to sdk/env).
#include <string>
#include <vector>

#include "kelo/Settings.h"
#include "sdk/util/Outcome.h"

namespace kelo {

// Loads a settings file; a failure's reason names the file and the key.
// Unknown keys are logged as warnings.
Result<Settings> loadSettingsFile(const std::string& path);
// The same, adding each unknown key's warning to *warnings.
Result<Settings> loadSettingsFile(const std::string& path, std::vector<std::string>* warnings);

// Ok when a text can be the API base URL (an https URL with a host: the SDK
// installs pages from there); a failure says what keeps it from being one.
Outcome checkApiBaseUrl(const std::string& url);
// The API base URL followed by pathAndQuery ("/template/cache.php?name=x"); a
// trailing "/" of the base changes nothing.
std::string apiURL(const std::string& apiBaseUrl, const std::string& pathAndQuery);

}  // namespace kelo
