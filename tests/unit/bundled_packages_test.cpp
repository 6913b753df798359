// Template packages that ship with the game (kelo/packages/NAME.zip in the
// bundle): the first use installs them without the network, they are checked
// as downloaded packages are, each is taken from the bundle once, and the
// server's packages replace them afterwards as usual.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "platform/alert_view.h"
#include "platform/app_environment.h"
#include "platform/url.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/host/BundledPackages.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/util/Ed25519Keys.h"
#include "sdk/facade/SdkContext.h"
#include "sdk/util/Settings.h"
#include "server/PackageWriter.h"
#include "tests/support/HeadlessFixture.h"
#include "tests/unit/install_archive_util.h"

using namespace install_test;
using kelo::KeloSDKView;

namespace {

constexpr const char* kBaseUrl = "https://api.kelo.test:8443";
constexpr const char* kLoginFile = "default/default.login.index.html";

class BundledPackageTest : public kelo::testing::HeadlessFixture {
 protected:
  void SetUp() override {
    HeadlessFixture::SetUp();
    keys = *kelo::Ed25519Keys::generate();
    otherKeys = *kelo::Ed25519Keys::generate();
    kelo::Settings s;
    s.apiBaseUrl = kBaseUrl;
    s.packagePublicKey = keys.publicKeyBase64;
    kelo::setSettings(s);
    templates = fs::path(dataDir) / "templates";
  }

  fs::path docs() const { return platform::documentsDirectory(); }
  fs::path bundled(const std::string& name = "default") const {
    return fs::path(bundleDir) / kelo::BundledPackages::kFolder / (name + ".zip");
  }

  // The package "default" as the server packs it, its login page reading `text`.
  std::string pack(const std::string& text, const std::string& key,
                   std::optional<std::uint64_t> version = std::nullopt) {
    writeFile(templates / kLoginFile, text);
    std::string error;
    auto bytes = kelo::PackageWriter::zipBytes((templates / "default").string(), "default", &error, {}, key, version);
    EXPECT_TRUE(bytes) << error;
    return bytes.value_or("");
  }

  // Asks for the login page on a fresh host view, as a show call does.
  std::shared_ptr<KeloSDKView> askForLogin() {
    for (const auto& alert : platform::visibleAlerts()) alert->dismissWithClickedButtonIndex(0, false);
    auto host = KeloSDKView::initWithFrame({0, 0, 480, 320}, kelo::SdkContext::current().services());
    game->addSubview(host);
    host->loadLoginPage();
    runUntilIdle();
    return host;
  }
  bool showsLogin(const std::shared_ptr<KeloSDKView>& host) {
    auto page = std::dynamic_pointer_cast<kelo::KeloWebView>(host->topmostWindow());
    if (!page || page->showTag() != "login") return false;
    const auto& loads = platform::headless::loads(*page);
    return !loads.empty() &&
           loads.back().url == platform::URL::fileURLWithPath((docs() / kLoginFile).string()).absoluteString();
  }
  std::size_t templateRequests() { return transport().matching("/template/").size(); }

  kelo::Ed25519KeyPair keys, otherKeys;
  fs::path templates;
  std::shared_ptr<platform::View> game = std::make_shared<platform::View>(platform::Rect{0, 0, 480, 320});
};

TEST_F(BundledPackageTest, AFirstLoginWithoutTheNetworkShowsTheBundledLoginPage) {
  const std::string package = pack("bundled login", keys.privateKeyBase64);
  writeFile(bundled(), package);
  transport().setOnStart([](platform::headless::FakeConnection& c) { c.fail("Could not connect: Connection refused"); });

  auto host = askForLogin();

  EXPECT_EQ(templateRequests(), 0u);
  EXPECT_TRUE(showsLogin(host));
  EXPECT_EQ(readFile(docs() / kLoginFile), "bundled login");
  EXPECT_FALSE(fs::exists(docs() / "default.zip"));
  EXPECT_EQ(readFile(bundled()), package);  // the game's own copy stays as shipped
  EXPECT_TRUE(platform::visibleAlerts().empty());
}

// A bundled package is held to what a downloaded one is: the signature, the
// archive itself. One that fails tells the user as a download would, installs
// nothing, and the next request goes to the server.
TEST_F(BundledPackageTest, ABundledPackageIsCheckedAsADownloadedOneIs) {
  struct Case {
    const char* name;
    std::function<std::string()> bytes;
  } cases[] = {
      {"signed by another key", [&] { return pack("forged", otherKeys.privateKeyBase64); }},
      {"not signed", [&] { return pack("unsigned", ""); }},
      {"an entry added after signing",
       [&] {
         writeFile(fs::path(dataDir) / "signed.zip", pack("tampered", keys.privateKeyBase64));
         auto entries = entriesOf((fs::path(dataDir) / "signed.zip").string());
         entries.insert(entries.begin(), Entry{"default/evil.js", "steal()"});
         return zipBytes(entries, (fs::path(dataDir) / "scratch.zip").string());
       }},
      {"no zip archive", [] { return std::string("MZ this is no archive"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new install of the game: a fresh data folder.
    platform::setAppEnvironment({bundleDir, dataDir + "/" + std::to_string(&c - cases)});
    writeFile(bundled(), c.bytes());
    const std::size_t before = templateRequests();

    auto host = askForLogin();
    EXPECT_FALSE(fs::exists(docs() / "default"));
    EXPECT_FALSE(fs::exists(docs() / "default.zip"));
    if (templateRequests() == before) {
      EXPECT_FALSE(platform::visibleAlerts().empty());  // the alert a download that fails its checks gives
      EXPECT_FALSE(host->superview());  // the game has its view back
      host = askForLogin();
    }
    ASSERT_EQ(templateRequests(), before + 1);  // the server is asked, once
    transport().matching("/template/").back()->reply(200, pack("from the server", keys.privateKeyBase64));
    runUntilIdle();
    EXPECT_TRUE(showsLogin(host));
    EXPECT_EQ(readFile(docs() / kLoginFile), "from the server");
  }
}

// Taken from the bundle once: a package a page removed comes from the server,
// and a newer version from the server replaces the bundled one.
TEST_F(BundledPackageTest, LaterInstallsComeFromTheServer) {
  writeFile(bundled(), pack("bundled v1", keys.privateKeyBase64, 1));
  ASSERT_TRUE(showsLogin(askForLogin()));
  EXPECT_TRUE(kelo::BundledPackages::used("default"));

  fs::remove_all(docs() / "default");  // as removeCache does
  auto host = askForLogin();
  ASSERT_EQ(templateRequests(), 1u);
  transport().matching("/template/").back()->reply(200, pack("server v2", keys.privateKeyBase64, 2));
  runUntilIdle();
  EXPECT_TRUE(showsLogin(host));
  EXPECT_EQ(readFile(docs() / kLoginFile), "server v2");

  // The user defaults that remember it are read again by a new start.
  platform::setAppEnvironment(platform::appEnvironment());
  EXPECT_TRUE(kelo::BundledPackages::used("default"));
  EXPECT_FALSE(kelo::BundledPackages::used("tmp5"));
}

// The bundle is the executable's folder as the app environment names it,
// never the working directory.
TEST_F(BundledPackageTest, APackageInTheWorkingDirectoryIsNotTaken) {
  const fs::path cwd = fs::path(dataDir) / "cwd";
  writeFile(cwd / kelo::BundledPackages::kFolder / "default.zip", pack("from the cwd", keys.privateKeyBase64));
  const fs::path previous = fs::current_path();
  fs::current_path(cwd);
  askForLogin();
  fs::current_path(previous);
  EXPECT_EQ(templateRequests(), 1u);
  EXPECT_FALSE(fs::exists(docs() / kLoginFile));
  EXPECT_FALSE(kelo::BundledPackages::used("default"));
}

}  // namespace
