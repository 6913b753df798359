#include "platform/app_environment.h"

#include <glib.h>
#include <unistd.h>

#include <filesystem>

#include "platform/bundle.h"
#include "platform/files.h"
#include "platform/user_defaults.h"

namespace platform {
namespace {

// Without a set environment: the executable's folder is the bundle and the
// data lives under the user's data folder, named after the executable.
AppEnvironment defaultEnvironment() {
  AppEnvironment env;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string name = "app";
  if (!ec) {
    env.bundlePath = exe.parent_path().string();
    name = exe.filename().string();
  } else {
    // Built whole and moved in: GCC 12 misreads assigning the literal (-Wrestrict).
    env.bundlePath = std::string(".");
  }
  env.dataDir = std::string(g_get_user_data_dir()) + "/" + name;
  return env;
}

AppEnvironment& current() {
  static AppEnvironment env = defaultEnvironment();
  return env;
}

}  // namespace

void setAppEnvironment(const AppEnvironment& environment) {
  current() = environment;
  Bundle::main().reload();
  UserDefaults::standard().reset();
}

const AppEnvironment& appEnvironment() { return current(); }

std::string documentsDirectory() {
  std::string dir = current().dataDir + "/Documents";
  ensureDirectory(dir);
  return dir;
}

}  // namespace platform
