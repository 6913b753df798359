#include "demo/app/DemoOptions.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/app_environment.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/tls.h"
#include "sdk/facade/KeloSDKCore.h"
#include "sdk/sandbox/SandboxPaymentClients.h"
#include "sdk/util/Settings.h"

namespace demo {

namespace fs = std::filesystem;

namespace {

std::string executableDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path().string() : exe.parent_path().string();
}

std::string defaultDataDir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/kelo-demo";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/kelo-demo";
  return "/tmp/kelo-demo";
}

}  // namespace

bool parseOptions(int argc, char** argv, DemoOptions& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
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
    } else if (arg == "--tour") {
      if (!value(options.tourDir)) return false;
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
  std::string dataDir = options.dataDir;
  if (!options.tourDir.empty()) {
    fs::create_directories(options.tourDir);
    // Every tour starts from an empty app: it downloads and installs the packages.
    dataDir = (fs::absolute(options.tourDir) / "appdata").string();
    std::error_code ec;
    fs::remove_all(dataDir, ec);
  }
  if (dataDir.empty()) dataDir = defaultDataDir();
  fs::create_directories(dataDir);
  platform::setAppEnvironment({executableDir(), dataDir});

  kelo::Settings settings;
  try {
    settings = kelo::loadSettingsFile(options.settingsFile);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  platform::setExtraCAFile(settings.caFile.value_or(""));
  platform::GtkBackendOptions gtk;
  gtk.screenBounds = platform::Rect{0, 0, 960, 540};
  if (!platform::installGtkBackend(gtk)) {
    error = "no display (run it under xvfb-run, or use scripts/demo)";
    return false;
  }
  kelo::KeloSDKCore::getInstance().setSettings(settings);
  kelo::installSandboxPaymentClients(kelo::apiURL(""));
  return true;
}

}  // namespace demo
