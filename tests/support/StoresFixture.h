#pragma once
// A fresh headless app for tests of the page stores and the info payloads:
// generated DES settings, fixed device values, and a host view holding one
// bridge web view named "login".
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/app_environment.h"
#include "platform/device.h"
#include "platform/headless/headless_backend.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/facade/SdkContext.h"
#include "sdk/util/Settings.h"
#include "tests/support/HeadlessFixture.h"

namespace kelo::testing {

// Random text of `n` characters from `alphabet`.
inline std::string randomText(std::size_t n, const std::string& alphabet) {
  std::string out;
  unsigned char byte = 0;
  while (out.size() < n) {
    if (RAND_bytes(&byte, 1) != 1) throw std::runtime_error("no randomness");
    out.push_back(alphabet[byte % alphabet.size()]);
  }
  return out;
}

// Settings with a fresh DES key and IV.
inline Settings generatedDesSettings() {
  Settings s;
  s.apiBaseUrl = "https://127.0.0.1:9";
  s.desKey = randomText(36, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
  s.desIv = randomText(16, "0123456789abcdef");
  return s;
}

inline constexpr const char* kTestIdfa = "1E2DFA89-496A-47FD-9941-DF1FC4E6484A";
inline constexpr const char* kTestPersistentId = "PERSISTENT-0123456789ABCDEF";

class StoresFixture : public HeadlessFixture {
 protected:
  static nlohmann::json storesInfoPlist() {
    return {{"CFBundleIdentifier", "com.example.stores"},
            {"CFBundleDisplayName", "Stores Demo"},
            {"KeloAPPID", "1001"},
            {"KeloCID", "C77"}};
  }

  void SetUp() override {
    HeadlessFixture::SetUp();
    writeInfoPlist(storesInfoPlist());
    setSettings(generatedDesSettings());

    auto& device = platform::Device::getInstance();
    device.setSystemVersion("7.1.2");
    device.setModel("iPhone");
    device.setAdvertisingIdentifier(std::string(kTestIdfa));
    device.setPersistentIdentifier(std::string(kTestPersistentId));
    platform::MACResult mac;
    mac.bytes = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    device.setMACResult(mac);

    host_ = KeloSDKView::initWithFrame({0, 0, 480, 320}, kelo::SdkContext::current().services());
    web_ = KeloWebView::initWithFrame({0, 0, 480, 320}, "login", host_);
    host_->addSubview(web_);
  }

  // Shows an installed page (Documents/default/stores.html) in the web view,
  // so that the bridge runs its commands.
  void openInstalledPage() {
    std::filesystem::create_directories(platform::documentsDirectory() + "/default");
    std::ofstream(platform::documentsDirectory() + "/default/stores.html") << "<html></html>";
    platform::URLRequest page;
    page.url = "cache://default/stores.html";
    web_->loadRequest(page);
    runUntilIdle();
    ASSERT_TRUE(platform::headless::isLoading(*web_)) << "the installed page did not load";
    platform::headless::finishLoad(*web_);
    runUntilIdle();
    platform::headless::clearRecords(*web_);
  }
  // The page navigates to a bridge URL.
  void send(const std::string& url) {
    platform::headless::offerNavigation(*web_, url);
    runUntilIdle();
  }
  const std::vector<std::string>& scripts() { return platform::headless::scripts(*web_); }

  std::shared_ptr<KeloSDKView> host_;
  std::shared_ptr<KeloWebView> web_;
};

}  // namespace kelo::testing
