// The web engine costs nothing until it is needed: with the SDK set up on
// the game's window and its start report sent to `kelo serve` over TLS (the
// server's certificate trusted through the configured CA), no WebKit process
// runs; the first screen starts them. A game that warms the engine up has
// them running before any screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "kelo/KeloGtk.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/tls.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/facade/KeloSDKCore.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/report/KeloSDKManager.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/TestSettings.h"
#include "tests/support/e2e/GameWindowFixture.h"

namespace fs = std::filesystem;

namespace {

class NoDelegate : public kelo::KeloSdkDelegate {
 public:
  void loginCallback(const kelo::KeloNotification&) override {}
};

// The parent of a process, 0 when it cannot be read.
pid_t parentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  char state = 0;
  int parent = 0;
  if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) return 0;
  return parent;
}

// WebKit processes (network, web) this process started, at any depth.
int webKitProcesses() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    if (command.rfind("WebKit", 0) != 0) continue;
    for (pid_t pid = std::stoi(name); pid > 1; pid = parentOf(pid)) {
      if (pid == ::getpid()) {
        ++count;
        break;
      }
    }
  }
  return count;
}

class WebEngineStartE2E : public kelo::testing::GameWindowFixture {
 protected:
  WebEngineStartE2E()
      : GameWindowFixture("web engine e2e", {{"KeloAPPID", "1001"}, {"KeloCID", "T1"},
                                             {"CFBundleIdentifier", "com.kelo.e2e"}}) {}

  // The SDK on the game's window, talking to a development server, with its
  // start report delivered.
  void setUpSdk() {
    ASSERT_TRUE(server_.start()) << server_.error();
    kelo::Settings s = settings_.settings();
    s.apiBaseUrl = server_.baseUrl();
    auto& sdk = kelo::KeloSDKCore::getInstance();
    sdk.setSettings(s);
    platform::setExtraCAFile(*s.caFile);
    sdk.initWithRootView(game_, std::make_shared<NoDelegate>(), true);
    ASSERT_TRUE(platform::runUntil([] { return kelo::KeloSDKManager::getInstance().logArray().empty(); }, 60))
        << "the start report was not delivered";
  }
  bool loginShown() {
    auto host = kelo::KeloSDKCore::getInstance().keloSDKView();
    auto page = host ? host->loginView() : nullptr;
    return page && page->superview() == host.get() && !page->isHidden();
  }

  kelo::test::TestSettings settings_;
  kelo::test::DevServerProcess server_{settings_.path(),
                                       {"--port", "0", "--templates", std::string(KELO_SOURCE_DIR) + "/templates"}};
};

TEST_F(WebEngineStartE2E, NothingOfTheEngineRunsBeforeTheFirstScreen) {
  setUpSdk();
  EXPECT_FALSE(platform::webEngineStarted());
  EXPECT_EQ(webKitProcesses(), 0);

  kelo::KeloSDKCore::getInstance().showLogin();
  ASSERT_TRUE(platform::runUntil([&] { return loginShown(); }, 60));
  EXPECT_TRUE(platform::webEngineStarted());
  EXPECT_GE(webKitProcesses(), 2);  // the network process and the page's web process
}

TEST_F(WebEngineStartE2E, AWarmUpStartsTheEngineAndTheFirstScreenUsesIt) {
  setUpSdk();
  kelo::gtk::warmUp();
  EXPECT_TRUE(platform::webEngineStarted());
  ASSERT_TRUE(platform::runUntil([] { return webKitProcesses() >= 2; }, 60))
      << "the warm-up started no web and network process";

  kelo::KeloSDKCore::getInstance().showLogin();
  ASSERT_TRUE(platform::runUntil([&] { return loginShown(); }, 60));
}

}  // namespace
