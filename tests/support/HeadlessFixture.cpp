#include "tests/support/HeadlessFixture.h"

#include <stdlib.h>

#include <filesystem>

#include "platform/alert_view.h"
#include "platform/app_environment.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/user_defaults.h"
#include "tests/support/SdkReset.h"

namespace kelo::testing {

nlohmann::json HeadlessFixture::defaultInfoPlist() {
  return {
      {"KeloAPPID", "1001"},
      {"KeloCID", "T1"},
      {"CFBundleDisplayName", "凯乐游戏"},
      {"CFBundleIdentifier", "com.kelo.demo"},
      {"CFBundleURLTypes", nlohmann::json::array({{{"CFBundleURLSchemes", {"kelodemo"}}}})},
  };
}

void HeadlessFixture::SetUp() {
  root_ = std::make_unique<test::TempFolder>();
  dataDir = (*root_ / "data").string();
  bundleDir = (*root_ / "bundle").string();
  std::filesystem::create_directories(dataDir);
  std::filesystem::create_directories(bundleDir);
  // Identifiers kept per user land in the test's folder, not in the real home.
  ::setenv("XDG_DATA_HOME", (*root_ / "xdg").c_str(), 1);

  log_ = std::make_unique<platform::LogCapture>();
  // The reset drops the application's openURL handler: the backend comes after it.
  resetSdkStateForTests();
  backend_ = platform::headless::installHeadlessBackend();
  auto& app = platform::Application::getInstance();
  app.setMainScreenBounds(platform::Rect{0, 0, 480, 320});
  platform::Device::getInstance().setSystemVersion("8.0");

  ASSERT_TRUE(platform::writePropertyList(bundleDir + "/Info.plist", defaultInfoPlist()));
  platform::setAppEnvironment({bundleDir, dataDir});  // reloads the bundle and the defaults
}

void HeadlessFixture::writeInfoPlist(const nlohmann::json& info) {
  ASSERT_TRUE(platform::writePropertyList(bundleDir + "/Info.plist", info));
  platform::Bundle::main().reload();
}

void HeadlessFixture::TearDown() {
  // The rest of the case's state stays until the next case's reset.
  platform::Application::getInstance().reset();
  platform::UserDefaults::standard().reset();
  log_.reset();
  root_.reset();
}

}  // namespace kelo::testing
