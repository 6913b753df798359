#include "sdk/host/BundledPackages.h"

#include <filesystem>
#include <system_error>

#include "platform/app_environment.h"
#include "platform/log.h"
#include "platform/user_defaults.h"

namespace kelo {

namespace {

namespace fs = std::filesystem;

// The packages already taken from the bundle, in the user defaults (where
// pages cannot remove them, as they can remove installed files).
constexpr const char* kUsedKey = "KeloBundledPackagesUsed";

bool listed(const std::optional<nlohmann::json>& names, const std::string& name) {
  if (!names || !names->is_array()) return false;
  for (const auto& n : *names)
    if (n.is_string() && n.get_ref<const std::string&>() == name) return true;
  return false;
}

bool remember(const std::string& name) {
  return platform::UserDefaults::standard().updateObject(kUsedKey, [&](const std::optional<nlohmann::json>& names) {
    nlohmann::json out = names && names->is_array() ? *names : nlohmann::json::array();
    if (!listed(out, name)) out.push_back(name);
    return out;
  });
}

// Copies source to target through a temporary file beside it, so target is
// either absent or whole.
bool copyWhole(const std::string& source, const std::string& target, std::string& error) {
  const std::string part = target + ".bundled";
  std::error_code ec;
  // Whatever lies there (a link included) is removed, never written through.
  fs::remove(part, ec);
  fs::copy_file(source, part, ec);
  if (!ec) fs::rename(part, target, ec);
  if (ec) {
    error = ec.message();
    std::error_code ignored;
    fs::remove(part, ignored);
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> BundledPackages::archiveOf(const std::string& name) {
  // The bundle is the executable's real folder, never the working directory.
  const std::string path = platform::appEnvironment().bundlePath + "/" + kFolder + "/" + name + ".zip";
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

bool BundledPackages::used(const std::string& name) {
  return listed(platform::UserDefaults::standard().objectForKey(kUsedKey), name);
}

bool BundledPackages::stage(const std::string& name, const std::string& archivePath) {
  auto bundled = archiveOf(name);
  if (!bundled || used(name)) return false;
  // Remembered first: a bundled archive that fails its checks is not tried
  // again, the next request goes to the server.
  if (!remember(name)) {
    platform::logLine(platform::LogLevel::Warning, "bundled package " + name + " not used: the user defaults cannot be written");
    return false;
  }
  std::string error;
  if (!copyWhole(*bundled, archivePath, error)) {
    platform::logLine(platform::LogLevel::Warning, "bundled package " + *bundled + " cannot be copied: " + error);
    return false;
  }
  platform::NSLog("模板包" + name + "随游戏附带,从游戏目录安装");
  return true;
}

}  // namespace kelo
