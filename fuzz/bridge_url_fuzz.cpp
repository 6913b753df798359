// The bridge's dispatch of a whole kelo:// URL, sent by an installed package
// page on the headless backend, as a navigation and over the page channel. Each input starts from a fresh host view with
// the pay page loaded for a fresh order; the command runs with its
// connections answered, animations finished and alerts tapped away. Nothing
// outside Documents and the app's own data may change, not even through the
// symbolic link "linked" in Documents.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/alert_view.h"
#include "platform/headless/fake_transport.h"
#include "sdk/bridge/KeloWebView.h"
#include "kelo/KeloOrderInfo.h"
#include "sdk/facade/KeloSDKCore.h"
#include "sdk/facade/SdkContext.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/util/Settings.h"
#include "server/DevKeys.h"

namespace fs = std::filesystem;
namespace hl = platform::headless;

namespace {

class GameDelegate : public kelo::KeloSdkDelegate {
 public:
  void loginCallback(const kelo::KeloNotification&) override {}
  void closeLoginViewCallback() override {}
  void closePayViewCallback() override {}
  void closeUserCenterCallback() override {}
  void payResultCallback(const kelo::KeloPayResult&) override {}
};

const char* const kPages[][2] = {
    {"default/default.login.index.html", "<html><body>login</body></html>"},
    {"default/default.register.html", "<html><body>register</body></html>"},
    {"tmp5/order.html", "<html><body>order</body></html>"},
    {"tmp5/user.html", "<html><body>user</body></html>"},
};

struct World {
  kelo::fuzz::HeadlessApp app;
  std::string documents, outsideData, outsideRoot, infoPlist;
  // A folder outside Documents that a symbolic link in Documents points to.
  std::string outsideFolder, outsideLinked;
  std::shared_ptr<platform::View> root;
  std::shared_ptr<GameDelegate> delegate;
};

World& world() {
  static World* w = [] {
    auto* w = new World;
    kelo::fuzz::quietLogs();
    w->app = kelo::fuzz::makeHeadlessApp();
    platform::Application::getInstance().setOpenURLHandler([](const std::string&) { return true; });
    const std::string settingsPath =
        kelo::DevKeys::writeDevSettings(kelo::fuzz::tempRoot() + "/settings", kelo::DevKeys::generate());
    kelo::Settings settings = kelo::fuzz::valueOf(kelo::loadSettingsFile(settingsPath));
    settings.apiBaseUrl = "https://127.0.0.1:9";
    // The pages below are written by hand, not installed from a signed package.
    settings.packagePublicKey.clear();

    // Every request is answered at once: the log endpoint with the server
    // time, everything else (package downloads) with a failure.
    w->app.backend->transport().setOnStart([](hl::FakeConnection& c) {
      if (c.request().url.find("log/logs") != std::string::npos) c.reply(200, "{\"result\":1700000000}");
      else c.fail("offline");
    });

    w->documents = platform::documentsDirectory();
    w->outsideData = w->app.dataDir + "/outside.txt";
    w->outsideRoot = kelo::fuzz::tempRoot() + "/outside.txt";
    w->infoPlist = w->app.bundleDir + "/Info.plist";
    kelo::fuzz::writeFile(w->outsideData, "outside");
    kelo::fuzz::writeFile(w->outsideRoot, "outside");
    w->outsideFolder = w->app.dataDir + "/outside-folder";
    w->outsideLinked = w->outsideFolder + "/keep.txt";
    kelo::fuzz::writeFile(w->outsideLinked, "outside");

    auto& sdk = kelo::KeloSDKCore::getInstance();
    sdk.setSettings(settings);
    w->root = std::make_shared<platform::View>(platform::Rect{0, 0, 480, 320});
    w->delegate = std::make_shared<GameDelegate>();
    sdk.initWithRootView(w->root, w->delegate, true);
    w->app.backend->loop().runUntilIdle();
    w->app.backend->loop().advance(1);
    return w;
  }();
  return *w;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void settle(World& w) {
  auto& loop = w.app.backend->loop();
  loop.runUntilIdle();
  // Animations (0.3 s) and any short timers.
  loop.advance(1);
  for (int i = 0; i < 4; ++i) {
    bool tapped = false;
    for (const auto& alert : platform::visibleAlerts()) {
      alert->clickButton(0);
      tapped = true;
    }
    loop.runUntilIdle();
    if (!tapped) break;
  }
  w.app.backend->transport().clear();
  platform::clearShownAlerts();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  static const std::string plistBefore = readAll(w.infoPlist);
  auto& sdk = kelo::KeloSDKCore::getInstance();

  for (const auto& page : kPages) {
    const std::string path = w.documents + "/" + page[0];
    if (!fs::is_regular_file(path)) kelo::fuzz::writeFile(path, page[1]);
  }
  // A link may be removed itself; what it points to never.
  const fs::path link = w.documents + "/linked";
  if (!fs::is_symlink(link)) {
    std::error_code ec;
    fs::remove_all(link, ec);
    fs::create_directory_symlink(w.outsideFolder, link, ec);
  }

  // A fresh host view with the pay page on top.
  for (auto child : std::vector<std::shared_ptr<platform::View>>(w.root->subviews())) child->removeFromSuperview();
  auto host = kelo::KeloSDKView::initWithFrame({0, 0, 480, 320}, kelo::SdkContext::current().services());
  sdk.setKeloSDKView(host);
  sdk.showPayViewWithOrder(std::make_shared<kelo::KeloOrderInfo>());
  w.app.backend->loop().runUntilIdle();
  auto page = std::dynamic_pointer_cast<kelo::KeloWebView>(host->topmostWindow());
  FUZZ_CHECK(page != nullptr);
  if (hl::isLoading(*page)) hl::finishLoad(*page);
  settle(w);

  // The same text as a navigation and over the page channel.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool allowed = hl::offerNavigation(*page, "kelo://" + text);
  FUZZ_CHECK(!allowed);
  settle(w);
  if (page->superview()) {
    hl::postMessage(*page, text);
    settle(w);
  }

  // Whatever the command, the rest of the app's files stay as they were.
  FUZZ_CHECK(kelo::fuzz::fileHolds(w.outsideData, "outside"));
  FUZZ_CHECK(kelo::fuzz::fileHolds(w.outsideRoot, "outside"));
  FUZZ_CHECK(kelo::fuzz::fileHolds(w.outsideLinked, "outside"));
  FUZZ_CHECK(kelo::fuzz::fileHolds(w.infoPlist, plistBefore));
  FUZZ_CHECK(fs::is_directory(w.documents));
  return 0;
}
