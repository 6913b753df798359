// The SDK on the real backend: the facade opens the login page from an
// installed package over the game's view; the page talks to the bridge and
// its alerts become native alerts.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/alert_view.h"
#include "platform/app_environment.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/gtk/gtk_backend.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/facade/KeloSDKCore.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/util/Settings.h"
#include "tests/support/Files.h"
#include "tests/support/e2e/GameWindowFixture.h"

namespace fs = std::filesystem;

namespace kelo {
namespace {

class GameDelegate : public KeloSdkDelegate {
 public:
  void loginCallback(const KeloNotification&) override {}
};

// The login page of the fixture package: once loaded it asks an unknown
// command with a callback, shows what came back, then says hi.
constexpr const char* kLoginPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"></head>
<body style="background: rgba(0,0,0,0)"><p>login</p><script>
  function onAnswer(value) {
    alert("answer:" + JSON.stringify(value) + ":" + (value === null));
    alert("hi");
  }
  window.addEventListener("load", function () {
    setTimeout(function () { location.href = "kelo://noSuchCommand?x=1#onAnswer"; }, 50);
  });
</script></body></html>)html";

class SpineE2E : public testing::GameWindowFixture {
 protected:
  SpineE2E()
      : GameWindowFixture("spine e2e", {{"KeloAPPID", "1001"},
                                        {"KeloCID", "T1"},
                                        {"CFBundleDisplayName", "Spine"},
                                        {"CFBundleIdentifier", "com.kelo.spine"}}) {}

  void SetUp() override {
    GameWindowFixture::SetUp();
    game_->setBackgroundColor(platform::Color::white());
    // The installed package, written straight into Documents.
    test::writeFile(fs::path(platform::documentsDirectory()) / "default/default.login.index.html", kLoginPage);
  }

  static std::shared_ptr<platform::AlertView> alertWithMessage(const std::string& message) {
    for (const auto& alert : platform::shownAlerts())
      if (alert->message() == message) return alert;
    return nullptr;
  }

};

TEST_F(SpineE2E, LoginPageShowsWhenLoadedAndTalksToTheBridge) {
  auto& sdk = KeloSDKCore::getInstance();
  sdk.initWithRootView(game_, std::make_shared<GameDelegate>(), false);
  sdk.showLogin();

  auto host = sdk.keloSDKView();
  ASSERT_EQ(host->superview(), game_.get());
  auto page = std::dynamic_pointer_cast<KeloWebView>(host->topmostWindow());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->frame(), (platform::Rect{0, 0, 480, 320}));
  EXPECT_TRUE(page->isHidden());  // until its page has loaded

  ASSERT_TRUE(platform::runUntil([&] { return !page->isHidden(); }, 20)) << "the login page never finished loading";
  EXPECT_NE(page->currentURL().find("/Documents/default/default.login.index.html"), std::string::npos)
      << page->currentURL();
  ASSERT_FALSE(page->layer().animations().empty());
  EXPECT_EQ(page->layer().animations().back()->valueForKey("animIn"), "animationIn");

  // The unknown command is answered with null.
  ASSERT_TRUE(platform::runUntil([&] { return alertWithMessage("answer:null:true") != nullptr; }, 20))
      << "the page never received its answer";

  // alert('hi') in the page: a native alert with one "OK" button.
  ASSERT_TRUE(platform::runUntil([&] { return alertWithMessage("hi") != nullptr; }, 20));
  auto hi = alertWithMessage("hi");
  EXPECT_FALSE(hi->title().has_value());
  EXPECT_EQ(hi->buttonTitles(), std::vector<std::string>{"OK"});
  EXPECT_TRUE(hi->isVisible());
  hi->clickButton(0);
  EXPECT_FALSE(hi->isVisible());
  EXPECT_EQ(host->topmostWindow(), page);
  EXPECT_FALSE(page->isHidden());
}

}  // namespace
}  // namespace kelo
