#pragma once
// A fresh settings file with generated keys in a temporary folder, for tests.
#include <string>

#include "sdk/facade/SdkContext.h"
#include "sdk/util/Settings.h"
#include "server/DevKeys.h"
#include "server/ServerSettings.h"

namespace kelo::test {

class TestSettings {
 public:
  // Generates keys, writes DIR/settings.json and DIR/server.json (plus ca.pem,
  // server-cert.pem, server-key.pem and data/) in a new temporary folder and
  // loads both. The file
  // carries the package keys (the dev server signs, a demo reading the file
  // checks); the loaded settings leave "package_public_key" empty, because
  // tests put pages into Documents by hand. Signed packages have tests of their own.
  explicit TestSettings(const std::string& apiBaseUrl = "https://127.0.0.1:8443");
  ~TestSettings();  // removes the folder
  TestSettings(const TestSettings&) = delete;
  TestSettings& operator=(const TestSettings&) = delete;

  const Settings& settings() const { return settings_; }
  Settings& mutableSettings() { return settings_; }
  // The server's own keys (DIR/server.json).
  const ServerSettings& serverSettings() const { return serverSettings_; }
  // Makes these the settings of the SDK environment in use (kelo::setSettings).
  void install() const { setSettings(settings_); }

  const std::string& dir() const { return dir_; }
  const std::string& path() const { return path_; }  // DIR/settings.json
  std::string serverPath() const { return serverSettingsPathFor(path_); }  // DIR/server.json
  // Every generated secret, the private halves included (the Alipay sandbox's
  // private key, the public half of the order-signing key).
  const DevKeySet& keys() const { return keys_; }

 private:
  std::string dir_, path_;
  DevKeySet keys_;
  Settings settings_;
  ServerSettings serverSettings_;
};

}  // namespace kelo::test
