#pragma once
// Base fixture for end-to-end tests on GTK/WebKit: the real backend, an app
// folder (bundle with the given Info.plist, data home) removed afterwards,
// settings whose reports go nowhere, and a 480x320 window holding the game's view.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/application.h"
#include "platform/view.h"
#include "tests/support/TempFolder.h"

namespace kelo::testing {

class GameWindowFixture : public ::testing::Test {
 protected:
  // title names the backend's window; infoPlist is the bundle's Info.plist.
  GameWindowFixture(std::string title, nlohmann::json infoPlist);

  void SetUp() override;
  void TearDown() override;  // dismisses alerts left up and closes the window

  const std::filesystem::path& root() const { return folder_.path(); }  // holds bundle/ and data/

  std::shared_ptr<platform::Window> window_;
  std::shared_ptr<platform::View> game_;

 private:
  std::string title_;
  nlohmann::json infoPlist_;
  test::TempFolder folder_{"kelo-e2e"};
};

}  // namespace kelo::testing
