/*
 * Brings up the GTK backend, a bundle and data folder on disk, and a window with the game's view
 * before each test, and takes the window down afterwards. The order in SetUp matters: the backend
 * comes first, and Info.plist is written before the environment points at its folder and the
 * bundle is reloaded.
 */
#include "tests/support/e2e/GameWindowFixture.h"

#include "platform/alert_view.h"
#include "platform/app_environment.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/gtk/gtk_backend.h"
#include "sdk/facade/SdkContext.h"
#include "sdk/util/Settings.h"

namespace kelo::testing {

namespace fs = std::filesystem;

GameWindowFixture::GameWindowFixture(std::string title, nlohmann::json infoPlist)
    : title_(std::move(title)), infoPlist_(std::move(infoPlist)) {}

void GameWindowFixture::SetUp() {
  ASSERT_TRUE(platform::installGtkBackend({platform::Rect{0, 0, 480, 320}, title_}))
      << "needs a display: run under xvfb-run -a";
  fs::create_directories(root() / "bundle");
  fs::create_directories(root() / "data");
  ASSERT_TRUE(platform::writePropertyList((root() / "bundle/Info.plist").string(), infoPlist_));
  platform::setAppEnvironment({(root() / "bundle").string(), (root() / "data").string()});
  platform::Bundle::main().reload();
  Settings s;
  s.apiBaseUrl = "https://127.0.0.1:9";  // nothing listens: reports fail quietly
  setSettings(s);
  platform::Device::getInstance().setSystemVersion("8.0");

  window_ = std::make_shared<platform::Window>(platform::Rect{0, 0, 480, 320});
  game_ = std::make_shared<platform::View>(platform::Rect{0, 0, 480, 320});
  window_->addSubview(game_);
  window_->makeKeyAndVisible();
}

void GameWindowFixture::TearDown() {
  // GoogleTest calls TearDown even when an assertion in SetUp failed, so window_ may still be null
  // here; hence the check below.
  for (const auto& alert : platform::visibleAlerts()) alert->dismissWithClickedButtonIndex(0, false);
  game_.reset();
  // The application is told to drop the window before the fixture lets go of its own reference.
  if (window_) platform::Application::getInstance().removeWindow(window_.get());
  window_.reset();
}

}  // namespace kelo::testing
