#include "platform/user_defaults.h"

#include <cstdio>
#include <filesystem>

#include "platform/app_environment.h"
#include "platform/backend.h"
#include "platform/bundle.h"

namespace platform {
namespace {

bool& saveScheduled() {
  static bool scheduled = false;
  return scheduled;
}

// Like the system's defaults, changes reach the disk soon even without synchronize.
void scheduleSave() {
  if (saveScheduled()) return;
  saveScheduled() = true;
  runLoop().post([] {
    saveScheduled() = false;
    UserDefaults::standard().synchronize();
  });
}

}  // namespace

UserDefaults& UserDefaults::standard() {
  static UserDefaults defaults;
  return defaults;
}

std::string UserDefaults::filePath() const {
  std::string name = Bundle::main().bundleIdentifier().value_or("app");
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) name = "app";
  return appEnvironment().dataDir + "/Preferences/" + name + ".plist";
}

void UserDefaults::load() {
  if (loaded_) return;
  loaded_ = true;
  values_ = nlohmann::json::object();
  std::string path = filePath();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  auto value = readPropertyList(path);
  if (value && value->is_object()) {
    values_ = std::move(*value);
  } else {
    // Keep an unreadable file aside rather than overwrite it on the next save.
    std::filesystem::rename(path, path + ".corrupt", ec);
  }
}

std::optional<nlohmann::json> UserDefaults::objectForKey(const std::string& key) {
  load();
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

void UserDefaults::setObject(const std::string& key, const nlohmann::json& value) {
  if (value.is_null()) {
    removeObject(key);
    return;
  }
  load();
  values_[key] = value;
  dirty_ = true;
  scheduleSave();
}

void UserDefaults::removeObject(const std::string& key) {
  load();
  if (values_.erase(key) > 0) {
    dirty_ = true;
    scheduleSave();
  }
}

bool UserDefaults::synchronize() {
  if (!loaded_ || !dirty_) return true;
  if (!writePropertyList(filePath(), values_)) return false;
  dirty_ = false;
  return true;
}

void UserDefaults::reset() {
  saveScheduled() = false;  // a save still queued finds nothing to write
  values_ = nlohmann::json::object();
  loaded_ = false;
  dirty_ = false;
}

}  // namespace platform
