#pragma once
// A fresh app for tests of the page stores and the info payloads: its own
// temporary data directory and bundle (with an Info.plist), fresh user
// defaults, generated DES settings and fixed device values.
#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/app_environment.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/keychain.h"
#include "platform/user_defaults.h"
#include "sdk/util/Settings.h"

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

inline nlohmann::json defaultInfoPlist() {
  return {{"CFBundleIdentifier", "com.example.stores"},
          {"CFBundleDisplayName", "Stores Demo"},
          {"KeloAPPID", "1001"},
          {"KeloCID", "C77"}};
}

class StoresFixture : public ::testing::Test {
 protected:
  // Where the temporary app folder goes.
  virtual std::string temporaryBase() const { return "/tmp"; }

  void SetUp() override {
    std::string pattern = temporaryBase() + "/kelo-stores-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ + "/bundle");
    std::filesystem::create_directories(root_ + "/data");
    platform::setAppEnvironment({root_ + "/bundle", root_ + "/data"});
    writeInfoPlist(defaultInfoPlist());
    platform::UserDefaults::standard().reset();

    Settings s;
    s.apiBaseUrl = "https://127.0.0.1:9";
    s.desKey = randomText(36, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    s.desIv = randomText(16, "0123456789abcdef");
    setSettings(s);

    auto& device = platform::Device::current();
    device.setSystemVersion("7.1.2");
    device.setModel("iPhone");
    device.setAdvertisingIdentifier("1E2DFA89-496A-47FD-9941-DF1FC4E6484A");
    device.setPersistentIdentifier("PERSISTENT-0123456789ABCDEF");
    platform::MACResult mac;
    mac.bytes = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    device.setMACResult(mac);
  }

  void TearDown() override {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }

  // Replaces the bundle's Info.plist and reloads it.
  void writeInfoPlist(const nlohmann::json& info) {
    ASSERT_TRUE(platform::writePropertyList(root_ + "/bundle/Info.plist", info));
    platform::Bundle::main().reload();
  }

  const std::string& root() const { return root_; }
  std::string dataDir() const { return root_ + "/data"; }

 private:
  std::string root_;
};

}  // namespace kelo::testing
