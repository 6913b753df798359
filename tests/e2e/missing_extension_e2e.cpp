// Without a page channel extension that loads, pages could not reach the game:
// asking for a screen tells the game why and leaves its window as it was.
// Built into a folder of its own (see tests/CMakeLists.txt), where each case
// lays out the extension folder the engine looks in beside the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/log.h"
#include "sdk/facade/KeloSDKCore.h"
#include "sdk/host/KeloSDKView.h"
#include "tests/support/Files.h"
#include "tests/support/e2e/GameWindowFixture.h"

namespace fs = std::filesystem;

namespace kelo {
namespace {

class GameDelegate : public KeloSdkDelegate {
 public:
  void loginCallback(const KeloNotification&) override {}
  void screenShownCallback(KeloScreen screen) override { events.push_back(std::string("shown:") + screenName(screen)); }
  void failureCallback(const KeloFailure& f) override { events.push_back(std::string("failure:") + errorCodeName(f.code)); }
  std::vector<std::string> events;
};

struct ExtensionCase {
  const char* name;
  const char* contents;  // nullptr: no extension file at all
};
void PrintTo(const ExtensionCase& c, std::ostream* os) { *os << c.name; }

class MissingExtensionE2E : public testing::GameWindowFixture, public ::testing::WithParamInterface<ExtensionCase> {
 protected:
  MissingExtensionE2E() : GameWindowFixture("extension e2e", {{"KeloAPPID", "1001"}, {"KeloCID", "T1"}}) {}

  // The folder the engine looks in first, beside this program's bin/ folder.
  static fs::path extensionFile() {
    return fs::canonical("/proc/self/exe").parent_path().parent_path() / "lib/kelo/web-extensions/libkelo_page_channel.so";
  }
};

TEST_P(MissingExtensionE2E, TheGameIsToldAndNoScreenOpens) {
#ifdef KELO_WEB_EXTENSIONS_DIR
  if (fs::exists(fs::path(KELO_WEB_EXTENSIONS_DIR) / "libkelo_page_channel.so"))
    GTEST_SKIP() << "an installed extension in " << KELO_WEB_EXTENSIONS_DIR << " would be found";
#endif
  fs::remove_all(extensionFile().parent_path());
  if (GetParam().contents) test::writeFile(extensionFile(), GetParam().contents);

  std::vector<std::string> errors;
  platform::setLevelLogSink([&](platform::LogLevel level, const std::string& line) {
    if (level == platform::LogLevel::Error) errors.push_back(line);
  });
  auto delegate = std::make_shared<GameDelegate>();
  auto& sdk = KeloSDKCore::getInstance();
  sdk.initWithRootView(game_, delegate, false);
  sdk.showLogin();
  sdk.showUserCenter();
  platform::setLevelLogSink({});

  EXPECT_EQ(delegate->events, (std::vector<std::string>{"failure:web_extension_unavailable",
                                                        "failure:web_extension_unavailable"}));
  EXPECT_TRUE(game_->subviews().empty()) << "an SDK screen lies over the game";
  EXPECT_EQ(sdk.keloSDKView()->superview(), nullptr);
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.front().find("libkelo_page_channel.so"), std::string::npos) << errors.front();
  fs::remove_all(extensionFile().parent_path());
}

INSTANTIATE_TEST_SUITE_P(Extension, MissingExtensionE2E,
                         ::testing::Values(ExtensionCase{"Missing", nullptr},
                                           ExtensionCase{"NotALibrary", "this is no shared library\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelo
