// The login screen from an empty Documents, on the real backend against
// `kelo serve` over TLS: the package "default" is downloaded, installed and
// its archive deleted, the wait alert goes and the login page shows. A server
// whose certificate the configured CA did not sign: the failure line, the
// alert gone, nothing in Documents.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/alert_view.h"
#include "platform/app_environment.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/log.h"
#include "platform/tls.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/facade/KeloSDKCore.h"
#include "sdk/host/KeloSDKView.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/TestSettings.h"
#include "tests/support/e2e/GameWindowFixture.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kWaitTitle = "正在获取登录数据,请稍后...";
constexpr const char* kFailurePrefix = "数据接受失败,失败原因:";

class NoDelegate : public kelo::KeloSdkDelegate {
 public:
  void loginCallback(const kelo::KeloNotification&) override {}
};

std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    out.push_back(fs::relative(it->path(), root).string());
  return out;
}

class InstallE2E : public kelo::testing::GameWindowFixture {
 protected:
  InstallE2E()
      : GameWindowFixture("install e2e", {{"KeloAPPID", "1001"},
                                          {"KeloCID", "T1"},
                                          {"CFBundleDisplayName", "凯乐游戏"},
                                          {"CFBundleIdentifier", "com.kelo.e2e"}}) {}

  void SetUp() override {
    GameWindowFixture::SetUp();
    log_ = std::make_unique<platform::LogCapture>();
  }

  void TearDown() override {
    GameWindowFixture::TearDown();
    log_.reset();
  }

  // Settings pointing at `server`, trusting `caFile`; the SDK is set up on the game's view.
  void setUpSdk(const kelo::test::TestSettings& base, const std::string& baseUrl, const std::string& caFile) {
    kelo::Settings s = base.settings();
    s.apiBaseUrl = baseUrl;
    s.caFile = caFile;
    auto& sdk = kelo::KeloSDKCore::getInstance();
    sdk.setSettings(s);
    platform::setExtraCAFile(caFile);
    sdk.initWithRootView(game_, std::make_shared<NoDelegate>(), true);
  }

  fs::path docs() const { return platform::documentsDirectory(); }
  std::shared_ptr<kelo::KeloSDKView> host() { return kelo::KeloSDKCore::getInstance().keloSDKView(); }
  bool waitAlertShown() {
    for (const auto& a : platform::shownAlerts())
      if (a->title() == std::string(kWaitTitle)) return true;
    return false;
  }
  bool waitAlertVisible() {
    for (const auto& a : platform::visibleAlerts())
      if (a->title() == std::string(kWaitTitle)) return true;
    return false;
  }
  const std::string* failureLine() {
    for (const auto& line : log_->lines())
      if (line.rfind(kFailurePrefix, 0) == 0) return &line;
    return nullptr;
  }

  std::unique_ptr<platform::LogCapture> log_;
};

TEST_F(InstallE2E, LoginFromAnEmptyDocumentsDownloadsAndInstallsTheDefaultPackage) {
  kelo::test::TestSettings settings;
  kelo::test::DevServerProcess server(settings.path(),
                                      {"--port", "0", "--templates", std::string(KELO_SOURCE_DIR) + "/templates"});
  ASSERT_TRUE(server.start()) << server.error();
  setUpSdk(settings, server.baseUrl(), *settings.settings().caFile);
  ASSERT_TRUE(tree(docs()).empty());

  kelo::KeloSDKCore::getInstance().showLogin();
  const fs::path loginFile = docs() / "default/default.login.index.html";
  auto loginShown = [&] {
    auto page = host()->loginView();
    return page && page->superview() == host().get() && !page->isHidden();
  };
  ASSERT_TRUE(platform::runUntil(loginShown, 60)) << (failureLine() ? *failureLine() : "no failure line");

  EXPECT_TRUE(waitAlertShown());
  EXPECT_FALSE(waitAlertVisible());
  EXPECT_TRUE(fs::is_regular_file(loginFile));
  EXPECT_FALSE(fs::exists(docs() / "default.zip"));
  EXPECT_TRUE(log_->contains("服务器返回数据"));
  EXPECT_EQ(failureLine(), nullptr);
  auto page = host()->loginView();
  EXPECT_EQ(page->showTag(), "login");
  EXPECT_NE(page->currentURL().find("default.login.index.html"), std::string::npos) << page->currentURL();
  EXPECT_EQ(host()->topmostWindow(), std::static_pointer_cast<platform::View>(page));
  EXPECT_EQ(host()->superview(), game_.get());
}

TEST_F(InstallE2E, AServerCertificateFromAnotherCAFailsAndWritesNothing) {
  kelo::test::TestSettings settings;   // the server's own CA and certificate
  kelo::test::TestSettings stranger;  // the CA the SDK is told to trust
  kelo::test::DevServerProcess server(settings.path(),
                                      {"--port", "0", "--templates", std::string(KELO_SOURCE_DIR) + "/templates"});
  ASSERT_TRUE(server.start()) << server.error();
  setUpSdk(settings, server.baseUrl(), *stranger.settings().caFile);

  kelo::KeloSDKCore::getInstance().showLogin();
  // The start-up report fails the same way and logs the same line, so the end
  // of the download is told by its wait alert going away.
  ASSERT_TRUE(platform::runUntil([&] { return waitAlertShown() && !waitAlertVisible(); }, 60));
  platform::runUntil([] { return false; }, 0.5);  // whatever would follow the failure

  ASSERT_NE(failureLine(), nullptr);
  EXPECT_NE(failureLine()->find("certificate"), std::string::npos) << *failureLine();
  bool noticeUp = false;
  for (const auto& a : platform::visibleAlerts()) noticeUp |= a->message() == std::string("网络连接失败,请检查网络后重试");
  EXPECT_TRUE(noticeUp);
  EXPECT_FALSE(log_->contains("服务器返回数据"));
  EXPECT_EQ(tree(docs()), std::vector<std::string>{});
  EXPECT_TRUE(host()->subviews().empty());
  EXPECT_EQ(host()->superview(), nullptr);  // the game gets its view back
}

}  // namespace
