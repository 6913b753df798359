#pragma once
// Shared set-up for the fuzz targets: a temporary folder removed at exit, a
// fresh headless app (bundle with Info.plist, data directory) and quiet logs.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_environment.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/headless/headless_backend.h"
#include "platform/log.h"
#include "sdk/util/Outcome.h"

namespace kelo::fuzz {

// Stops the process when a property that must hold does not: libFuzzer
// reports it as a crash with the input that caused it.
#define FUZZ_CHECK(cond)                                                   \
  do {                                                                     \
    if (!(cond)) {                                                         \
      std::fprintf(stderr, "FUZZ_CHECK failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                        \
    }                                                                      \
  } while (0)

// The value of a set-up step that must succeed; the run stops with the
// failure's reason when it does not.
template <typename T>
T valueOf(Result<T> result) {
  if (!result) {
    std::fprintf(stderr, "fuzz set-up failed: %s\n", result.reason().c_str());
    std::abort();
  }
  return std::move(result).value();
}

// A temporary folder that lives until the process exits.
inline const std::string& tempRoot() {
  static const std::string root = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelo-fuzz-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) std::abort();
    std::string made = name.data();
    static std::string forExit = made;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(forExit, ec);
    });
    return made;
  }();
  return root;
}

inline void writeFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline bool fileHolds(const std::string& path, const std::string& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return got == data;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Log lines of the code under test are dropped (they would slow the run down).
inline void quietLogs() {
  platform::setLogSink([](const std::string&) {});
}

struct HeadlessApp {
  std::string bundleDir, dataDir;
  std::shared_ptr<platform::headless::HeadlessBackend> backend;
};

inline nlohmann::json defaultInfoPlist() {
  return {{"KeloAPPID", "1001"},
          {"KeloCID", "F1"},
          {"CFBundleDisplayName", "Fuzz Game"},
          {"CFBundleIdentifier", "com.kelo.fuzz"},
          {"CFBundleURLTypes", nlohmann::json::array({{{"CFBundleURLSchemes", {"kelofuzz"}}}})}};
}

// A headless app whose bundle and data live in the temporary folder.
inline HeadlessApp makeHeadlessApp() {
  HeadlessApp app;
  app.bundleDir = tempRoot() + "/bundle";
  app.dataDir = tempRoot() + "/data";
  std::filesystem::create_directories(app.bundleDir);
  std::filesystem::create_directories(app.dataDir);
  platform::Application::getInstance().reset();
  app.backend = platform::headless::installHeadlessBackend();
  platform::Application::getInstance().setMainScreenBounds(platform::Rect{0, 0, 480, 320});
  platform::Device::getInstance().setSystemVersion("8.0");
  if (!platform::writePropertyList(app.bundleDir + "/Info.plist", defaultInfoPlist())) std::abort();
  platform::setAppEnvironment({app.bundleDir, app.dataDir});
  return app;
}

}  // namespace kelo::fuzz
