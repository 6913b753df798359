/*
 * Turns the command line into options and then brings the demo's surroundings up. parseOptions
 * only reads arguments; prepareApp acts on them in a fixed order: data directory and app
 * environment, settings file, GTK backend, and last the SDK's settings. The failures that either
 * one checks for return false with a message in `error`.
 */
#include "demo/app/DemoOptions.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "kelo/KeloSDK.h"
#include "kelo/Settings.h"
#include "platform/app_environment.h"
#include "platform/gtk/gtk_backend.h"

namespace demo {

namespace fs = std::filesystem;

namespace {

std::string executableDir() {
  std::error_code ec;
  // On Linux this link points to the running program, so the result does not depend on the working
  // directory, which serves only as the fallback.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path().string() : exe.parent_path().string();
}

std::string defaultDataDir() {
  // An empty variable counts as unset, so the choice falls through to HOME and finally to /tmp.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/kelo-demo";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/kelo-demo";
  return "/tmp/kelo-demo";
}

}  // namespace

bool parseOptions(int argc, char** argv, DemoOptions& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument and moves i onto it, so the loop does not read the value as an
    // option: for "--settings FILE", i goes from 1 to 2.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    if (arg == "--settings") {
      if (!value(options.settingsFile)) return false;
    } else if (arg == "--data-dir") {
      if (!value(options.dataDir)) return false;
    } else {
      error = "unknown option " + arg;
      return false;
    }
  }
  if (options.settingsFile.empty()) {
    error = "--settings FILE is required (make one with: kelo init-dev DIR)";
    return false;
  }
  return true;
}

bool prepareApp(const DemoOptions& options, std::string& error) {
  std::string dataDir = options.dataDir.empty() ? defaultDataDir() : options.dataDir;
  fs::create_directories(dataDir);
  // Comes before the backend and the SDK are set up, so both start with the demo's own directories
  // in place.
  platform::setAppEnvironment({executableDir(), dataDir});

  kelo::SettingsLoad load = kelo::loadSettings(options.settingsFile);
  if (!load.ok) {
    error = load.error;
    return false;
  }
  platform::GtkBackendOptions gtk;
  gtk.screenBounds = platform::Rect{0, 0, 960, 540};
  if (!platform::installGtkBackend(gtk)) {
    error = "no display (run it under xvfb-run, or use scripts/demo)";
    return false;
  }
  // The SDK trusts the development CA of the settings and points its payment
  // clients at the API server's sandbox cashiers.
  if (!kelo::KeloSDK::getInstance().setSettings(load.settings)) {
    error = "the SDK refused the settings of " + options.settingsFile;
    return false;
  }
  return true;
}

}  // namespace demo
