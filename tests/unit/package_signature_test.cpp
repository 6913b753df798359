// Signed template packages: the writer's signature, the installer's refusal
// (before anything is written) of a package the signature does not cover, and
// an installed package whose files changed afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "platform/alert_view.h"
#include "platform/app_environment.h"
#include "platform/url.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/install/InstallSettings.h"
#include "sdk/install/PackageInstaller.h"
#include "sdk/package/PackageManifest.h"
#include "sdk/package/PackageSignature.h"
#include "sdk/util/Ed25519Keys.h"
#include "sdk/util/MyBase64.h"
#include "sdk/facade/SdkContext.h"
#include "sdk/util/Settings.h"
#include "server/PackageWriter.h"
#include "tests/support/HeadlessFixture.h"
#include "tests/unit/install_archive_util.h"

using namespace install_test;
using kelo::Ed25519KeyPair;
using kelo::Ed25519Keys;
using kelo::KeloSDKView;
using kelo::PackageInstaller;

namespace {

constexpr const char* kBaseUrl = "https://api.kelo.test:8443";
// Relative to Documents and at the same time the entry's name in the archive, so the tests use it
// both for the file on disk and for finding the entry.
constexpr const char* kLoginFile = "default/default.login.index.html";
// The reason follows directly after this prefix in the log line; tests match the start of the line
// or the prefix joined with a full reason.
constexpr const char* kFailurePrefix = "数据接受失败,失败原因:";
constexpr const char* kDownloadFailedMessage = "网络连接失败,请检查网络后重试";
constexpr const char* kPackageBrokenMessage = "页面资源加载失败,请稍后重试";

// Every file below root with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  // Folders are recorded as well, under a fixed marker, so a refused install that left an empty
  // folder behind would still make two snapshots differ.
  for (const auto& name : listTree(root))
    out[name] = fs::is_regular_file(root / name) ? readFile(root / name) : "<dir>";
  return out;
}

// Packages start as plain files under templates, are packed and signed in memory, and reach the
// installer as default.zip inside Documents. The settings hold the public half of keys; otherKeys
// signs packages that are well made but must not pass.
class SignedPackageTest : public kelo::testing::HeadlessFixture {
 protected:
  void SetUp() override {
    HeadlessFixture::SetUp();
    keys = *Ed25519Keys::generate();
    otherKeys = *Ed25519Keys::generate();
    kelo::Settings s;
    s.apiBaseUrl = kBaseUrl;
    s.packagePublicKey = keys.publicKeyBase64;
    kelo::setSettings(s);
    templates = fs::path(dataDir) / "templates";
    writeFile(templates / "default/default.login.index.html", "<html>login</html>");
    writeFile(templates / "default/css/kelo.css", "body{}");
    writeFile(templates / "tmp5/order.html", "order");
  }

  // Asked for at each call instead of being kept: one test sets a new app environment for every
  // case, and a stored path could still be that of the earlier one.
  fs::path docs() const { return platform::documentsDirectory(); }
  fs::path archivePath() const { return docs() / "default.zip"; }

  // The package as the server packs it, signed with `key` (unsigned when empty).
  std::string pack(const std::string& key, const std::string& folder = "default",
                   std::optional<std::uint64_t> version = std::nullopt) {
    // An ASSERT cannot be used in a function that returns a value, so a failed pack is reported
    // with EXPECT and the test goes on with an empty string.
    std::string error;
    auto bytes = kelo::PackageWriter::zipBytes((templates / folder).string(), folder, &error, {}, key, version);
    EXPECT_TRUE(bytes) << error;
    return bytes.value_or("");
  }
  std::string signedPackage() { return pack(keys.privateKeyBase64); }
  // The signed package's entries, changed after signing, packed again.
  std::string tampered(const std::function<void(std::vector<Entry>&)>& change) {
    // entriesOf() reads from a file, so the package lies at the archive's path for a moment and is
    // removed before the repacking. The manifest entry keeps its signed text unless the change
    // touches it: its signature still verifies, but what it lists no longer fits the archive.
    writeFile(archivePath(), signedPackage());
    auto entries = entriesOf(archivePath().string());
    fs::remove(archivePath());
    change(entries);
    return zipBytes(entries, (fs::path(dataDir) / "scratch.zip").string());
  }
  // The reference points into the vector and does not outlast a push_back or erase. A name that is
  // not there throws, so a misspelt one cannot turn a tampering case into an untouched package.
  Entry& entryNamed(std::vector<Entry>& entries, const std::string& name) {
    for (auto& e : entries)
      if (e.name == name) return e;
    throw std::runtime_error("no entry " + name);
  }

  // Installs as the SDK does: with the key and limits of its settings.
  kelo::InstallReport install(const std::string& bytes) {
    // The archive stays in Documents after the call. Tests that compare snapshots or install again
    // remove it themselves.
    writeFile(archivePath(), bytes);
    return PackageInstaller::install(archivePath().string(), docs().string(), kelo::installOptionsFrom(kelo::settings()));
  }
  // The package "default" signed as `version`, its page naming the version.
  std::string release(std::optional<std::uint64_t> version) {
    // The file stays in the templates folder until the next call overwrites it. Reading it back
    // from Documents tells which release's pages are in place, apart from what the installer
    // reports.
    writeFile(templates / "default/version.txt", version ? std::to_string(*version) : "none");
    return pack(keys.privateKeyBase64, "default", version);
  }

  // Built on first use and kept for the rest of the test, so settings changed before the first
  // call are in force when the view is made. Later calls return the same view even if it has left
  // its parent.
  std::shared_ptr<KeloSDKView> host() {
    if (!host_) {
      host_ = KeloSDKView::initWithFrame({0, 0, 480, 320}, kelo::SdkContext::current().services());
      game()->addSubview(host_);
    }
    return host_;
  }
  std::shared_ptr<platform::View> game() {
    if (!game_) game_ = std::make_shared<platform::View>(platform::Rect{0, 0, 480, 320});
    return game_;
  }

  Ed25519KeyPair keys, otherKeys;
  fs::path templates;

 private:
  std::shared_ptr<platform::View> game_;
  std::shared_ptr<KeloSDKView> host_;
};

TEST_F(SignedPackageTest, ASignedPackageInstallsWithItsManifestBesideThePages) {
  auto report = install(signedPackage());
  EXPECT_TRUE(report.refusal.empty()) << report.refusal;
  EXPECT_EQ(readFile(docs() / kLoginFile), "<html>login</html>");
  EXPECT_EQ(readFile(docs() / "default/css/kelo.css"), "body{}");
  EXPECT_TRUE(fs::exists(docs() / "default" / kelo::PackageManifest::kFileName));
  // An empty reason means the check passed. It looks at the folder in Documents, not at the
  // archive, so it shows that the files written agree with the manifest written beside them.
  EXPECT_EQ(kelo::PackageSignature::checkInstalled(docs().string(), "default", keys.publicKeyBase64).reason(), "");
  // The manifest is the archive's last entry, and it lists the others.
  auto entries = entriesOf(archivePath().string());
  // back() on an empty vector is undefined, so this has to stop the test rather than just record a
  // failure.
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().name, "default/.signed-manifest");
}

TEST_F(SignedPackageTest, APackageTheSignatureDoesNotCoverIsRefusedWithNothingWritten) {
  struct Case {
    const char* what;
    std::function<std::string()> archive;
  };
  // The archives are made inside the loop because making one writes and removes default.zip. In
  // the first case offset 7 is the o of login, which becomes n, and the repacked zip is consistent
  // in itself; the second case changes the finished zip, so the zip's own checksum for the page is
  // stale as well.
  const std::vector<Case> cases = {
      {"one byte of a page changed",
       [&] { return tampered([&](auto& e) { entryNamed(e, kLoginFile).content[7] ^= 0x01; }); }},
      {"one byte of the archive changed",
       [&] {
         auto bytes = tampered([](auto& e) {
           for (auto& entry : e) entry.stored = true;  // the page's bytes appear as they are
         });
         // The search finds the < and the next byte is the h, which the flip turns into an i. The
         // page then starts with <itml>.
         bytes[bytes.find("<html>login") + 1] ^= 0x01;
         return bytes;
       }},
      {"signed by another key", [&] { return pack(otherKeys.privateKeyBase64); }},
      {"an entry added after signing",
       [&] { return tampered([](auto& e) {
               e.push_back({"default/extra.js", "alert(1)"});
             }); }},
      {"an entry renamed after signing",
       [&] { return tampered([&](auto& e) { entryNamed(e, "default/css/kelo.css").name = "default/css/evil.css"; }); }},
      {"an entry dropped after signing", [&] { return tampered([](auto& e) { e.erase(e.begin() + 1); }); }},
      {"an entry given twice",
       [&] { return tampered([&](auto& e) {
               // The name is one the manifest lists, so looking names up is not enough: the second
               // entry would overwrite the signed page with other bytes.
               e.push_back({kLoginFile, "<html>evil</html>"});
             }); }},
      {"not signed", [&] { return pack(""); }},
      {"signed as another package", [&] { return pack(keys.privateKeyBase64, "tmp5"); }},
      {"no zip archive at all", [] { return std::string("<html>error page</html>"); }},
  };
  // An older package is in place; it must stay exactly as it is.
  writeFile(docs() / kLoginFile, "old login");
  // A file the new package does not have. It would show an installer that clears the old folder
  // before it has checked the archive.
  writeFile(docs() / "default/old.js", "old");
  const auto before = snapshot(docs());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto report = install(c.archive());
    EXPECT_FALSE(report.refusal.empty());
    // No entries in the report: the refusal concerns the archive as a whole and comes before any
    // entry is dealt with.
    EXPECT_TRUE(report.entries.empty());
    // default.zip lies inside Documents and would otherwise count as a difference in the snapshot.
    fs::remove(archivePath());
    EXPECT_EQ(snapshot(docs()), before);
  }
}

TEST_F(SignedPackageTest, ARefusedDownloadFailsWithTheFailureLineAndTheAlert) {
  writeFile(docs() / "tmp5/order.html", "old order");
  const auto before = snapshot(docs());
  // No default package is installed, so asking for the login page starts a download, which waits
  // until the test replies to it.
  host()->loadLoginPage();
  runUntilIdle();
  auto requests = transport().matching("/template/");
  ASSERT_EQ(requests.size(), 1u);
  // The transfer itself succeeds with status 200; what makes the download fail is the added entry
  // the manifest does not list.
  requests[0]->reply(200, tampered([](auto& e) { e.push_back({"default/extra.js", "alert(1)"}); }));
  runUntilIdle();

  EXPECT_EQ(snapshot(docs()), before);  // no page, no archive left behind
  std::size_t failures = 0;
  // A line counts when it starts with the failure prefix and also names the added file, so a
  // failure logged for some other reason does not satisfy the test.
  for (const auto& line : log().lines())
    failures += line.rfind(kFailurePrefix, 0) == 0 && line.find("extra.js") != std::string::npos ? 1 : 0;
  EXPECT_EQ(failures, 1u);
  bool alerted = false;
  for (const auto& a : platform::visibleAlerts()) alerted = alerted || a->message() == kDownloadFailedMessage;
  EXPECT_TRUE(alerted);
  EXPECT_EQ(transport().matching("/template/").size(), 1u);  // no retry loop
}

TEST_F(SignedPackageTest, AnInstalledPackageChangedOnDiskIsNotOpenedAndDownloadsAgain) {
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"a page's bytes changed", [&] { writeFile(docs() / kLoginFile, "<html>login</html><script>x()</script>"); }},
      {"a file added beside the pages", [&] { writeFile(docs() / "default/css/extra.js", "x()"); }},
      {"a page removed", [&] { fs::remove(docs() / "default/css/kelo.css"); }},
      {"the manifest removed", [&] { fs::remove(docs() / "default" / kelo::PackageManifest::kFileName); }},
      {"the manifest signed by another key",
       [&] {
         // The manifest is the last entry of a package. This one is made from the same files, so
         // its list fits the pages on disk and the signature is what fails.
         writeFile(archivePath(), pack(otherKeys.privateKeyBase64));
         auto entries = entriesOf(archivePath().string());
         fs::remove(archivePath());
         writeFile(docs() / "default" / kelo::PackageManifest::kFileName, entries.back().content);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new run: fresh app state, the package installed by an earlier one.
    platform::setAppEnvironment({bundleDir, dataDir + "/" + std::to_string(&c - cases.data())});
    ASSERT_TRUE(install(signedPackage()).refusal.empty());
    fs::remove(archivePath());
    c.change();
    // The transport keeps the requests of earlier rounds, so the test counts from here instead of
    // expecting exactly one.
    const std::size_t requestsBefore = transport().matching("/template/").size();
    // A new view for each case rather than host(), which would carry the view of one case over
    // into the next.
    auto view = KeloSDKView::initWithFrame({0, 0, 480, 320}, kelo::SdkContext::current().services());
    game()->addSubview(view);
    view->loadLoginPage();
    runUntilIdle();

    auto requests = transport().matching("/template/");
    ASSERT_EQ(requests.size(), requestsBefore + 1);  // the package downloads again ...
    EXPECT_FALSE(fs::exists(docs() / "default"));    // ... and nothing of the changed one is kept
    EXPECT_TRUE(view->subviews().empty());           // no page opened meanwhile
    // back() is the request of this round. The reply is the package as signed, so the repair goes
    // through the same check that turned the changed files down.
    requests.back()->reply(200, signedPackage());
    runUntilIdle();
    auto page = std::dynamic_pointer_cast<kelo::KeloWebView>(view->topmostWindow());
    ASSERT_TRUE(page);
    // The last load of the page view must be the file in Documents, which shows the page opened
    // from the newly installed package.
    EXPECT_EQ(platform::headless::loads(*page).back().url,
              platform::URL::fileURLWithPath((docs() / kLoginFile).string()).absoluteString());
    EXPECT_EQ(readFile(docs() / kLoginFile), "<html>login</html>");
    view->removeFromSuperview();
  }
}

TEST_F(SignedPackageTest, APageOutsideEveryPackageFolderIsNotOpened) {
  writeFile(docs() / "loose.html", "<html>no package</html>");
  // Two spellings of a page directly in Documents: one has no folder at all, the other gives "."
  // as the folder. Neither names a package whose manifest could cover the page, and so there is
  // nothing to download either.
  for (const char* url : {"cache:///loose.html", "cache://./loose.html"}) {
    SCOPED_TRACE(url);
    host()->loadKeloWebViewWithURL(url, "login");
    runUntilIdle();
    EXPECT_TRUE(host()->subviews().empty());  // the page view took itself away, having loaded nothing
    EXPECT_TRUE(transport().matching("/template/").empty());
    // The player is told, and the game gets its view back.
    bool told = false;
    for (const auto& a : platform::visibleAlerts()) told = told || a->message() == kPackageBrokenMessage;
    EXPECT_TRUE(told);
    EXPECT_FALSE(host()->superview());
    // An alert left open would satisfy the search of the next round even if that round showed
    // none.
    for (const auto& alert : platform::visibleAlerts()) alert->dismissWithClickedButtonIndex(0, false);
    game()->addSubview(host());
  }
}

TEST_F(SignedPackageTest, WithoutAKeyPackagesInstallAsTheyComeAndThatIsLoggedOnce) {
  kelo::Settings s = kelo::settings();
  // An empty key turns the check off: from here on an unsigned package, one altered after signing
  // and an older release go in one after the other.
  s.packagePublicKey.clear();
  kelo::setSettings(s);
  EXPECT_TRUE(install(pack("")).refusal.empty());
  EXPECT_EQ(readFile(docs() / kLoginFile), "<html>login</html>");
  fs::remove(archivePath());
  EXPECT_TRUE(install(tampered([](auto& e) { e.push_back({"default/extra.js", "x"}); })).refusal.empty());
  EXPECT_EQ(readFile(docs() / "default/extra.js"), "x");
  // Versions count only when signed: without a key an older one installs too.
  fs::remove(archivePath());
  ASSERT_TRUE(install(release(2)).installed());
  fs::remove(archivePath());
  EXPECT_TRUE(install(release(1)).installed());
  EXPECT_EQ(readFile(docs() / "default/version.txt"), "1");
  fs::remove(archivePath());
  // Two page loads, because the notice must appear once and not again with every load.
  for (int i = 0; i < 2; ++i) {
    host()->loadLoginPage();
    runUntilIdle();
  }
  const auto& lines = log().lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "未设置 package_public_key,模板包不校验签名"), 1);
}

// The installer is told its key: the SDK's settings are not looked at.
TEST_F(SignedPackageTest, TheInstallerChecksWithTheKeyItIsGivenNotTheSdkSettings) {
  // The package is rightly signed by the key in the SDK's settings but not by the one given here.
  // If it installed, the installer would have looked at the settings.
  kelo::InstallOptions options;
  options.packagePublicKey = otherKeys.publicKeyBase64;  // the SDK's settings hold `keys`
  writeFile(archivePath(), signedPackage());
  auto report = PackageInstaller::install(archivePath().string(), docs().string(), options);
  EXPECT_EQ(report.refusal, "the package signature does not verify");
  EXPECT_FALSE(fs::exists(docs() / kLoginFile));
  options.packagePublicKey.clear();  // no key given: nothing is checked, whatever the settings say
  writeFile(archivePath(), tampered([](auto& e) { e.push_back({"default/extra.js", "x"}); }));
  EXPECT_TRUE(PackageInstaller::install(archivePath().string(), docs().string(), options).installed());
  EXPECT_EQ(readFile(docs() / "default/extra.js"), "x");
  // The notice about a missing key does not come from the installer: the second install ran
  // without one and logged nothing about it.
  for (const auto& line : log().lines()) EXPECT_EQ(line.find("package_public_key"), std::string::npos) << line;
}

// Installs one after the other into the same Documents: only forward, and
// unversioned packages only until a versioned one was installed.
TEST_F(SignedPackageTest, AnOlderVersionIsRefusedAndThePagesInstalledStay) {
  using V = std::optional<std::uint64_t>;
  struct Step {
    V version;
    bool installs;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // Each step is judged against the highest version installed so far, and an equal one passes:
  // after 3 and 5, 4 is refused and 5 goes in again. The step from 2 to 10 needs a comparison of
  // numbers, since as text "10" sorts before "2". Version 0 is a version like the others, so after
  // it an unversioned package is refused.
  const std::vector<Case> cases = {
      {"newer replaces older", {{1, true}, {2, true}, {10, true}}},
      {"the same version again", {{2, true}, {2, true}}},
      {"older after newer", {{2, true}, {1, false}}},
      {"older than the highest, not the last", {{3, true}, {5, true}, {4, false}, {5, true}}},
      {"version 0 counts", {{0, true}, {std::nullopt, false}}},
      {"unversioned until a version is seen", {{V{}, true}, {V{}, true}, {1, true}, {V{}, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // This also removes the version record, which lies in Documents; without it the highest
    // version of one case would decide the next.
    fs::remove_all(docs());
    fs::create_directories(docs());
    // A placeholder that is not compared: the first step of every case installs and replaces it.
    std::string installed = "-";
    for (const auto& step : c.steps) {
      const std::string name = step.version ? std::to_string(*step.version) : "none";
      SCOPED_TRACE("then " + name);
      const auto before = snapshot(docs());
      auto report = install(release(step.version));
      fs::remove(archivePath());
      EXPECT_EQ(report.installed(), step.installs) << report.error;
      // The flag is also expected for an unversioned package refused after a versioned one,
      // although that package has no version to compare.
      EXPECT_EQ(report.olderVersion, !step.installs);
      if (step.installs) {
        installed = name;
      } else {
        EXPECT_NE(report.refusal.find("installed"), std::string::npos) << report.refusal;
        EXPECT_EQ(snapshot(docs()), before);
      }
      EXPECT_EQ(readFile(docs() / "default/version.txt"), installed);
    }
  }
}

// The highest version is kept with the package: another package, a record an
// archive tries to write, and other names are told apart.
TEST_F(SignedPackageTest, TheVersionRecordIsKeptPerPackageAndNoArchiveWritesIt) {
  ASSERT_TRUE(install(release(7)).installed());
  fs::remove(archivePath());
  writeFile(templates / "tmp5/version.txt", "3");
  // The second package goes through an archive of its own name. Its version 3 is lower than the 7
  // of default and must still install, since versions of different packages are not compared.
  writeFile(docs() / "tmp5.zip", pack(keys.privateKeyBase64, "tmp5", 3));
  ASSERT_TRUE(PackageInstaller::install((docs() / "tmp5.zip").string(), docs().string(),
                                        kelo::installOptionsFrom(kelo::settings()))
                  .installed());
  fs::remove(docs() / "tmp5.zip");
  // After the header comes one line per package, version first. The 7 stands before the 3, so the
  // lines are not sorted by version.
  EXPECT_EQ(readFile(docs() / ".kelo-versions"), "kelo-package-versions 1\n7 default\n3 tmp5\n");

  // An unsigned archive (no key) naming the record is told it may not.
  kelo::InstallOptions unchecked;
  // Without a key the whole archive is not refused; the report lists both entries, and the one for
  // the record must be marked as not written.
  writeZip((docs() / "x.zip").string(), {{".kelo-versions", "kelo-package-versions 1\n"}, {"x/a.html", "a"}});
  auto report = PackageInstaller::install((docs() / "x.zip").string(), docs().string(), unchecked);
  ASSERT_EQ(report.entries.size(), 2u);
  EXPECT_FALSE(report.entries[0].written());
  EXPECT_EQ(readFile(docs() / ".kelo-versions"), "kelo-package-versions 1\n7 default\n3 tmp5\n");
  // The record is still in force: had the archive replaced it with its bare header, 6 would find
  // no version to be older than and would install.
  EXPECT_TRUE(install(release(6)).olderVersion);
}

TEST_F(SignedPackageTest, AnOlderDownloadFailsWithItsOwnLineAndCodeAndThePagesStay) {
  ASSERT_TRUE(install(release(4)).installed());
  fs::remove(archivePath());
  const auto before = snapshot(docs());
  // A page the installed package lacks: the package downloads again.
  host()->loadKeloWebViewWithURL("cache://default/other.html", "login");
  runUntilIdle();
  auto requests = transport().matching("/template/");
  ASSERT_EQ(requests.size(), 1u);
  // The signature of version 3 is valid and its key is the right one, so the version alone is the
  // reason for the refusal.
  requests[0]->reply(200, release(3));
  runUntilIdle();

  EXPECT_EQ(snapshot(docs()), before);
  const auto& lines = log().lines();
  // The whole line is compared, so both numbers have to be right and in their places: 3 from the
  // download, 4 from the record.
  const std::string expected =
      std::string(kFailurePrefix) + "模板包版本过旧 (the package's version 3 is older than the installed version 4)";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 1) << ::testing::PrintToString(lines);
  bool coded = false;
  for (const auto& line : lines) coded = coded || line.find("package_refused") != std::string::npos;
  EXPECT_TRUE(coded);
  EXPECT_EQ(transport().matching("/template/").size(), 1u);
}

}  // namespace

namespace {

// Manifest texts signed as they are: which version lines the format takes.
TEST(PackageManifestVersion, TheVersionLineFollowsThePackageAndIsAPlainNumber) {
  const auto keys = *Ed25519Keys::generate();
  struct Case {
    const char* text;  // after the header
    std::optional<std::uint64_t> version;
    bool valid;
  };
  // Versions have at most 18 digits: 999999999999999999 is taken, one more is not. Leading zeros,
  // a sign, a trailing space and an empty number are refused, so a version has one spelling. The
  // line may stand directly after the package line and nowhere later, and may not be repeated.
  const std::vector<Case> cases = {
      {"package p\n", std::nullopt, true},
      {"package p\nversion 0\n", 0, true},
      {"package p\nversion 7\nd p/\n", 7, true},
      {"package p\nversion 999999999999999999\n", 999999999999999999ull, true},
      {"package p\nversion 1000000000000000000\n", std::nullopt, false},
      {"package p\nversion 07\n", std::nullopt, false},
      {"package p\nversion -1\n", std::nullopt, false},
      {"package p\nversion 1 \n", std::nullopt, false},
      {"package p\nversion \n", std::nullopt, false},
      {"package p\nversion 1\nversion 2\n", std::nullopt, false},
      {"package p\nd p/\nversion 1\n", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = std::string("kelo-package-manifest 1\n") + c.text;
    // The signature is made over exactly this text and appended as a further line that it does not
    // cover. Every case is rightly signed, so a refusal can come only from the format.
    auto signature = Ed25519Keys::sign(text, keys.privateKeyBase64);
    ASSERT_TRUE(signature);
    std::string problem;
    auto manifest = kelo::PackageManifest::verify(
        text + "signature " + kelo::MyBase64::encode(*signature) + "\n", keys.publicKeyBase64, problem);
    ASSERT_EQ(manifest.has_value(), c.valid) << problem;
    if (manifest) {
      // A manifest without a version line is valid and yields no version, which is not the same as
      // version 0.
      EXPECT_EQ(manifest->version(), c.version);
    }
  }
  // What sign() writes, verify() reads back.
  std::string problem;
  auto file = kelo::PackageManifest::sign("p", {{"p/", true, ""}}, keys.privateKeyBase64, problem, 42);
  ASSERT_TRUE(file) << problem;
  EXPECT_EQ(kelo::PackageManifest::verify(*file, keys.publicKeyBase64, problem)->version(), 42u);
  // sign() keeps the same upper limit as verify(), so the writer cannot produce a manifest that
  // the reader would turn down for its version.
  EXPECT_FALSE(kelo::PackageManifest::sign("p", {}, keys.privateKeyBase64, problem, 1000000000000000000ull));
}

}  // namespace
