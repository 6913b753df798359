#include "platform/app_environment.h"

#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/bundle.h"
#include "platform/files.h"
#include "platform/user_defaults.h"

namespace platform {
namespace {

// Without a set environment: the executable's folder is the bundle and the
// data lives under the user's data folder, named after the bundle identifier
// of Info.plist (else the executable). A folder named after the executable
// by an earlier start is moved there once.
AppEnvironment defaultEnvironment() {
  AppEnvironment env;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string executable;
  if (!ec) {
    env.bundlePath = exe.parent_path().string();
    executable = exe.filename().string();
  } else {
    // Built whole and moved in: GCC 12 misreads assigning the literal (-Wrestrict).
    env.bundlePath = std::string(".");
  }
  std::string identifier;
  // Read directly: the main bundle itself asks for this environment.
  if (auto info = readPropertyList(env.bundlePath + "/Info.plist")) {
    if (info->is_object() && info->contains("CFBundleIdentifier") && (*info)["CFBundleIdentifier"].is_string())
      identifier = (*info)["CFBundleIdentifier"].get<std::string>();
  }
  const std::string home = g_get_user_data_dir();
  env.dataDir = adoptDataFolder(home + "/" + dataFolderName("", executable),
                                home + "/" + dataFolderName(identifier, executable));
  return env;
}

// Made only when nothing was set first: a game that sets its own folders
// never has the default one moved.
std::optional<AppEnvironment>& current() {
  static std::optional<AppEnvironment> env;
  return env;
}

}  // namespace

void setAppEnvironment(const AppEnvironment& environment) {
  current() = environment;
  Bundle::main().reload();
  UserDefaults::standard().reset();
}

const AppEnvironment& appEnvironment() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!current()) current() = defaultEnvironment();
  });
  return *current();
}

std::string documentsDirectory() {
  std::string dir = appEnvironment().dataDir + "/Documents";
  ensureDirectory(dir);
  return dir;
}

}  // namespace platform
