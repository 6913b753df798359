#pragma once
// Base fixture for tests on the headless backend: a fresh SDK and app
// (resetSdkStateForTests, temporary data folder and bundle with an
// Info.plist), the virtual clock, the fake transport and captured log lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/headless/fake_transport.h"
#include "platform/headless/headless_backend.h"
#include "platform/log.h"
#include "tests/support/TempFolder.h"

namespace kelo::testing {

class HeadlessFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The Info.plist every test app starts with.
  static nlohmann::json defaultInfoPlist();
  // Replaces the bundle's Info.plist and reloads it.
  void writeInfoPlist(const nlohmann::json& info);

  platform::headless::HeadlessBackend& backend() { return *backend_; }
  platform::headless::VirtualRunLoop& loop() { return backend_->loop(); }
  platform::headless::FakeTransport& transport() { return backend_->transport(); }
  platform::LogCapture& log() { return *log_; }

  std::size_t runUntilIdle() { return loop().runUntilIdle(); }
  void advance(double seconds) { loop().advance(seconds); }

  std::string dataDir;    // the app's home (Documents, Keychain, Preferences)
  std::string bundleDir;  // Info.plist and resources

 private:
  std::unique_ptr<test::TempFolder> root_;
  std::shared_ptr<platform::headless::HeadlessBackend> backend_;
  std::unique_ptr<platform::LogCapture> log_;
};

}  // namespace kelo::testing
