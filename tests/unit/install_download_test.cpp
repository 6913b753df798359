// Template package downloads on the host view (headless backend, fake
// transport): the request, the install, failures, a left-over archive, a
// package that lacks its page, and a second request during a download.
#include <gtest/gtest.h>

#include "platform/alert_view.h"
#include "platform/app_environment.h"
#include "platform/url.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/facade/SdkContext.h"
#include "sdk/util/Settings.h"
#include "tests/support/HeadlessFixture.h"
#include "tests/unit/install_archive_util.h"

using namespace install_test;
using kelo::KeloSDKView;
using kelo::KeloWebView;
using platform::headless::FakeConnection;

namespace {

constexpr const char* kBaseUrl = "https://api.kelo.test:8443";
constexpr const char* kLoginFile = "default/default.login.index.html";
constexpr const char* kFailurePrefix = "数据接受失败,失败原因:";
constexpr const char* kDownloadFailedMessage = "网络连接失败,请检查网络后重试";
constexpr const char* kPackageBrokenMessage = "页面资源加载失败,请稍后重试";

class DownloadTest : public kelo::testing::HeadlessFixture {
 protected:
  void SetUp() override {
    HeadlessFixture::SetUp();
    kelo::Settings s;
    s.apiBaseUrl = kBaseUrl;
    kelo::setSettings(s);
    game = std::make_shared<platform::View>(platform::Rect{0, 0, 480, 320});
    host = KeloSDKView::initWithFrame({0, 0, 480, 320}, kelo::SdkContext::current().services());
    game->addSubview(host);
  }

  fs::path docs() const { return platform::documentsDirectory(); }

  std::string package(const std::vector<Entry>& entries) {
    return zipBytes(entries, (fs::path(dataDir) / "scratch.zip").string());
  }
  std::string defaultPackage(const std::string& loginText = "<html>login</html>") {
    return package({{"default/", ""}, {kLoginFile, loginText}, {"default/kelo.css", "body{}"}});
  }
  std::string tmp5Package() { return package({{"tmp5/order.html", "order"}, {"tmp5/user.html", "user"}}); }

  std::vector<std::shared_ptr<FakeConnection>> templateRequests() { return transport().matching("/template/"); }

  std::shared_ptr<KeloWebView> topPage() { return std::dynamic_pointer_cast<KeloWebView>(host->topmostWindow()); }
  // Whether the topmost window is a login page loading its file.
  bool showsLoginPage() {
    auto page = topPage();
    if (!page || page->showTag() != "login") return false;
    const auto& loads = platform::headless::loads(*page);
    return !loads.empty() &&
           loads.back().url == platform::URL::fileURLWithPath((docs() / kLoginFile).string()).absoluteString();
  }
  bool waitAlertUp() { return host->currentWaitAlert() && host->currentWaitAlert()->isVisible(); }
  std::vector<std::string> visibleMessages() {
    std::vector<std::string> out;
    for (const auto& a : platform::visibleAlerts())
      if (a->message()) out.push_back(*a->message());
    return out;
  }
  std::size_t failureLines() {
    std::size_t n = 0;
    for (const auto& line : log().lines()) n += line.rfind(kFailurePrefix, 0) == 0 ? 1 : 0;
    return n;
  }

  std::shared_ptr<platform::View> game;
  std::shared_ptr<KeloSDKView> host;
};

TEST_F(DownloadTest, LoginWithoutThePackageDownloadsInstallsAndShowsTheLoginPage) {
  host->loadLoginPage();
  runUntilIdle();

  auto requests = templateRequests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0]->request();
  EXPECT_EQ(request.url, std::string(kBaseUrl) + "/template/cache.php?name=default");
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.timeoutSeconds, 60);
  EXPECT_EQ(request.cachePolicy, 0);
  EXPECT_EQ(host->zipFileName(), (docs() / "default.zip").string());
  ASSERT_TRUE(waitAlertUp());
  bool spinning = false;
  for (const auto& v : host->currentWaitAlert()->subviews())
    if (auto spinner = std::dynamic_pointer_cast<platform::ActivityIndicatorView>(v)) spinning = spinner->isAnimating();
  EXPECT_TRUE(spinning);
  EXPECT_TRUE(host->subviews().empty());  // the page that asked has left

  const std::string body = defaultPackage();
  requests[0]->reply(200, {body.substr(0, 100), body.substr(100, 100), body.substr(200)});
  runUntilIdle();

  EXPECT_EQ(readFile(docs() / kLoginFile), "<html>login</html>");
  EXPECT_TRUE(fs::exists(docs() / "default/kelo.css"));
  EXPECT_FALSE(fs::exists(docs() / "default.zip"));
  EXPECT_FALSE(waitAlertUp());
  EXPECT_TRUE(showsLoginPage());
  EXPECT_EQ(host->subviews().size(), 1u);
  EXPECT_EQ(std::count(log().lines().begin(), log().lines().end(), "服务器返回数据"), 3);
  EXPECT_EQ(templateRequests().size(), 1u);
  EXPECT_EQ(failureLines(), 0u);
}

// After an install the page that asked for the package opens (on a fresh
// install the user centre, or the order page of a payment).
TEST_F(DownloadTest, AFreshInstallEndsOnThePageThatAskedForIt) {
  struct Case {
    void (KeloSDKView::*open)();
    const char* tag;
    const char* file;
  };
  writeFile(docs() / kLoginFile, "login");
  for (const Case& c : {Case{&KeloSDKView::loadPayPage, "pay", "tmp5/order.html"},
                        Case{&KeloSDKView::loadUserCenterPage, "user", "tmp5/user.html"}}) {
    SCOPED_TRACE(c.tag);
    fs::remove_all(docs() / "tmp5");
    ((*host).*c.open)();
    runUntilIdle();
    auto requests = templateRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back()->request().url, std::string(kBaseUrl) + "/template/cache.php?name=tmp5");
    requests.back()->reply(200, tmp5Package());
    runUntilIdle();
    EXPECT_EQ(readFile(docs() / "tmp5/order.html"), "order");
    auto page = topPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->showTag(), c.tag);
    ASSERT_FALSE(platform::headless::loads(*page).empty());
    EXPECT_EQ(platform::headless::loads(*page).back().url,
              platform::URL::fileURLWithPath((docs() / c.file).string()).absoluteString());
    EXPECT_EQ(host->subviews().size(), 1u);
    page->removeFromSuperview();
  }
}

// A base URL ending in "/" joins as one without it.
TEST_F(DownloadTest, ABaseUrlEndingInASlashAsksForTheSamePath) {
  kelo::Settings s;
  s.apiBaseUrl = std::string(kBaseUrl) + "//";
  kelo::setSettings(s);
  host->loadLoginPage();
  runUntilIdle();
  ASSERT_EQ(templateRequests().size(), 1u);
  EXPECT_EQ(templateRequests()[0]->request().url, std::string(kBaseUrl) + "/template/cache.php?name=default");
}

// Pages may run every command: a base URL given without TLS fetches nothing.
TEST_F(DownloadTest, APlainHttpBaseUrlFetchesNothing) {
  kelo::Settings s;
  s.apiBaseUrl = "http://api.kelo.test";
  kelo::setSettings(s);
  host->loadLoginPage();
  runUntilIdle();
  EXPECT_TRUE(templateRequests().empty());
  EXPECT_EQ(failureLines(), 1u);
  EXPECT_FALSE(waitAlertUp());
  EXPECT_EQ(visibleMessages(), std::vector<std::string>{kDownloadFailedMessage});
  EXPECT_EQ(host->superview(), nullptr);
}

// A page asking for a package by a name that is refused has left the host
// view: the game gets its view back instead of an empty full-screen host.
TEST_F(DownloadTest, ARefusedPackageNameGivesTheGameItsViewBack) {
  host->loadKeloWebViewWithURL("cache://pkg~1/a.html", "user");
  runUntilIdle();
  EXPECT_TRUE(templateRequests().empty());
  EXPECT_TRUE(host->subviews().empty());
  EXPECT_EQ(host->superview(), nullptr);
  EXPECT_EQ(visibleMessages(), std::vector<std::string>{kPackageBrokenMessage});
}

TEST_F(DownloadTest, ASecondResponseStartsTheBodyAfresh) {
  host->loadLoginPage();
  runUntilIdle();
  auto c = templateRequests().at(0);
  c->respond(302);
  c->sendData("<html>moved</html>");
  c->respond(200);
  c->sendData(defaultPackage());
  c->finish();
  runUntilIdle();
  EXPECT_TRUE(showsLoginPage());
  EXPECT_EQ(failureLines(), 0u);
}

// A failed connection: the failure line, the wait alert gone, a message for the
// user, the game's view given back, nothing in Documents, and the next request
// downloads again.
TEST_F(DownloadTest, AFailedDownloadLeavesNothingAndTheNextRequestDownloadsAgain) {
  host->loadLoginPage();
  runUntilIdle();
  templateRequests().at(0)->fail("The certificate for this server is invalid.");
  runUntilIdle();

  EXPECT_TRUE(log().contains("数据接受失败,失败原因:The certificate for this server is invalid."));
  EXPECT_EQ(failureLines(), 1u);
  EXPECT_FALSE(waitAlertUp());
  EXPECT_EQ(visibleMessages(), std::vector<std::string>{kDownloadFailedMessage});
  EXPECT_EQ(host->superview(), nullptr);
  EXPECT_TRUE(listTree(docs()).empty());

  game->addSubview(host);
  host->loadLoginPage();
  runUntilIdle();
  ASSERT_EQ(templateRequests().size(), 2u);
  templateRequests().at(1)->reply(200, defaultPackage());
  runUntilIdle();
  EXPECT_TRUE(showsLoginPage());
}

// A body past download_max_bytes ends its download as it comes: nothing of it
// stays in Documents, the installed package is kept, the user and the game
// are told, and a later download within the cap installs.
TEST_F(DownloadTest, ABodyPastTheSizeCapEndsTheDownloadAndKeepsNothing) {
  kelo::Settings s = kelo::SdkContext::current().environment().settings();
  const std::string body = defaultPackage();
  s.downloadMaxBytes = static_cast<double>(body.size() - 1);
  kelo::setSettings(s);
  host->loadLoginPage();
  runUntilIdle();
  auto c = templateRequests().at(0);
  c->reply(200, {body.substr(0, 100), body.substr(100)});
  runUntilIdle();

  EXPECT_TRUE(c->isCancelled());
  EXPECT_TRUE(log().contains(std::string(kFailurePrefix) + "模板包超过大小上限 download_max_bytes (" +
                             std::to_string(body.size() - 1) + ")"));
  EXPECT_FALSE(waitAlertUp());
  EXPECT_EQ(visibleMessages(), std::vector<std::string>{kPackageBrokenMessage});
  EXPECT_TRUE(listTree(docs()).empty());
  EXPECT_FALSE(showsLoginPage());

  s.downloadMaxBytes = static_cast<double>(body.size());
  kelo::setSettings(s);
  game->addSubview(host);
  host->loadLoginPage();
  runUntilIdle();
  ASSERT_EQ(templateRequests().size(), 2u);
  templateRequests().at(1)->reply(200, body);
  runUntilIdle();
  EXPECT_TRUE(showsLoginPage());
}

TEST_F(DownloadTest, AFailedDownloadKeepsTheHostViewWhenItStillHoldsAWindow) {
  writeFile(docs() / kLoginFile, "login");
  host->loadLoginPage();
  runUntilIdle();
  ASSERT_EQ(host->subviews().size(), 1u);
  host->loadPayPage();  // tmp5 is missing
  runUntilIdle();
  templateRequests().at(0)->fail("timed out");
  runUntilIdle();
  EXPECT_EQ(host->superview(), game.get());
  EXPECT_EQ(host->subviews().size(), 1u);
  EXPECT_FALSE(waitAlertUp());
}

// Error pages and cut-off bodies are no package: the failure line, nothing new
// in Documents, installed files untouched, no archive left, and the next
// request downloads again.
TEST_F(DownloadTest, BodiesThatAreNoPackageInstallNothing) {
  writeFile(docs() / kLoginFile, "login");
  writeFile(docs() / "tmp5/user.html", "installed user centre");
  const std::string good = tmp5Package();
  struct Case {
    int status;
    std::string body;
  } cases[] = {
      {500, "<html><body>Internal Server Error</body></html>"},
      {404, good},  // an archive under an error status is not trusted either
      {200, "<html>not a zip</html>"},
      {200, good.substr(0, good.size() - 30)},  // the connection closed early
  };
  std::size_t expectedRequests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const auto before = listTree(docs());
    game->addSubview(host);
    host->loadPayPage();
    runUntilIdle();
    auto requests = templateRequests();
    ASSERT_EQ(requests.size(), ++expectedRequests);
    requests.back()->reply(c.status, c.body);
    log().clear();
    for (const auto& alert : platform::visibleAlerts()) alert->dismissWithClickedButtonIndex(0, false);
    runUntilIdle();
    EXPECT_EQ(failureLines(), 1u);
    EXPECT_FALSE(waitAlertUp());
    // The page is missing, not the network.
    EXPECT_EQ(visibleMessages(), std::vector<std::string>{kPackageBrokenMessage});
    EXPECT_EQ(listTree(docs()), before);
    EXPECT_EQ(readFile(docs() / "tmp5/user.html"), "installed user centre");
  }
  game->addSubview(host);
  host->loadPayPage();
  runUntilIdle();
  ASSERT_EQ(templateRequests().size(), expectedRequests + 1);
  templateRequests().back()->reply(200, good);
  runUntilIdle();
  EXPECT_EQ(readFile(docs() / "tmp5/user.html"), "user");
}

// An archive left in Documents by an install that never ended.
TEST_F(DownloadTest, AWholeLeftOverArchiveIsInstalled) {
  writeFile(docs() / "default.zip", defaultPackage("left over"));
  host->loadLoginPage();
  runUntilIdle();
  EXPECT_TRUE(templateRequests().empty());
  EXPECT_EQ(readFile(docs() / kLoginFile), "left over");
  EXPECT_FALSE(fs::exists(docs() / "default.zip"));
  EXPECT_FALSE(waitAlertUp());
  EXPECT_TRUE(showsLoginPage());
}

TEST_F(DownloadTest, ABrokenLeftOverArchiveIsReplacedByADownload) {
  const std::string good = defaultPackage();
  writeFile(docs() / "default.zip", good.substr(0, good.size() / 2));
  host->loadLoginPage();
  runUntilIdle();
  ASSERT_EQ(templateRequests().size(), 1u);
  EXPECT_FALSE(fs::exists(docs() / "default.zip"));
  templateRequests()[0]->reply(200, good);
  runUntilIdle();
  EXPECT_TRUE(showsLoginPage());
  EXPECT_FALSE(fs::exists(docs() / "default.zip"));
}

// A package whose archive lacks the login page: two installs, then a message
// instead of a third download; a later request by the user tries again.
TEST_F(DownloadTest, APackageWithoutItsPageIsFetchedAtMostTwiceInARow) {
  transport().setOnStart([this](FakeConnection& c) {
    c.reply(200, package({{"default/other.html", "not the login page"}}));
  });
  host->loadLoginPage();
  runUntilIdle();

  EXPECT_EQ(templateRequests().size(), 2u);
  EXPECT_EQ(visibleMessages(), std::vector<std::string>{kPackageBrokenMessage});
  EXPECT_FALSE(waitAlertUp());
  EXPECT_TRUE(host->subviews().empty());
  EXPECT_EQ(host->superview(), nullptr);
  EXPECT_FALSE(fs::exists(docs() / "default.zip"));

  game->addSubview(host);
  host->loadLoginPage();
  runUntilIdle();
  EXPECT_EQ(templateRequests().size(), 4u);
}

// An archive the installer refuses (a limit broken, a damaged entry) installs
// nothing: the installed package stays as it was, the user is told, and the
// login page is not opened again. The limits come from the settings.
TEST_F(DownloadTest, ARefusedArchiveKeepsTheInstalledPackageAndTellsTheUser) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    double maxEntries;
    const char* logged;
  } cases[] = {
      {"ratio bomb", {{"tmp5/order.html", "order"}, {"tmp5/zeros.bin", std::string(8 << 20, '\0')}}, 20000,
       "compression ratio"},
      {"entries past install_max_entries", {{"tmp5/order.html", "order"}, {"tmp5/a", "a"}, {"tmp5/b", "b"}}, 2,
       "more than 2 entries"},
  };
  writeFile(docs() / kLoginFile, "old login");
  writeFile(docs() / "tmp5/user.html", "old user");
  const auto before = treeContents(docs());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kelo::Settings s = kelo::settings();
    s.installMaxEntries = c.maxEntries;
    kelo::setSettings(s);
    for (const auto& alert : platform::visibleAlerts()) alert->dismissWithClickedButtonIndex(0, false);
    game->addSubview(host);
    host->loadPayPage();  // tmp5/order.html is missing
    runUntilIdle();
    log().clear();
    templateRequests().back()->reply(200, package(c.entries));
    runUntilIdle();
    EXPECT_EQ(treeContents(docs()), before);  // no archive, no work folder, old pages byte for byte
    EXPECT_EQ(visibleMessages(), std::vector<std::string>{kPackageBrokenMessage});
    EXPECT_FALSE(waitAlertUp());
    EXPECT_FALSE(showsLoginPage());
    bool logged = false;
    for (const auto& line : log().lines())
      logged |= line.rfind("模板文件未写入:", 0) == 0 && line.find(c.logged) != std::string::npos;
    EXPECT_TRUE(logged);
  }
}

// Pages asked for while a download runs wait for it: those of the same
// package open when it has installed, in the order asked, above the page that
// started it; another package is fetched afterwards. The body stays whole.
TEST_F(DownloadTest, PagesAskedForDuringADownloadOpenWhenItsInstallEnds) {
  host->loadUserCenterPage();
  runUntilIdle();
  auto c = templateRequests().at(0);
  const std::string body = tmp5Package();
  c->respond(200);
  c->sendData(body.substr(0, 150));
  runUntilIdle();

  host->loadPayPage();    // the same package
  host->loadLoginPage();  // another package
  runUntilIdle();
  EXPECT_EQ(templateRequests().size(), 1u);
  EXPECT_EQ(host->zipFileName(), (docs() / "tmp5.zip").string());
  EXPECT_TRUE(host->subviews().empty());

  c->sendData(body.substr(150));
  c->finish();
  runUntilIdle();
  EXPECT_EQ(failureLines(), 0u);
  std::vector<std::string> stacked;
  for (const auto& view : host->subviews())
    if (auto page = std::dynamic_pointer_cast<KeloWebView>(view)) stacked.push_back(page->showTag());
  EXPECT_EQ(stacked, (std::vector<std::string>{"user", "pay"}));
  ASSERT_EQ(templateRequests().size(), 2u);  // now the login page's package
  EXPECT_NE(templateRequests()[1]->request().url.find("name=default"), std::string::npos);
  EXPECT_TRUE(waitAlertUp());

  templateRequests()[1]->reply(200, defaultPackage());
  runUntilIdle();
  EXPECT_TRUE(showsLoginPage());
  EXPECT_EQ(host->subviews().size(), 3u);
  EXPECT_FALSE(waitAlertUp());
}

// A download that fails gives up the pages waiting for it (the failure was
// told) and goes on with the next package waiting.
TEST_F(DownloadTest, PagesWaitingForAFailedDownloadDoNotOpen) {
  host->loadUserCenterPage();
  runUntilIdle();
  host->loadPayPage();
  host->loadLoginPage();
  runUntilIdle();
  ASSERT_EQ(templateRequests().size(), 1u);
  templateRequests()[0]->fail("no route");
  runUntilIdle();
  EXPECT_EQ(failureLines(), 1u);
  EXPECT_TRUE(log().contains("模板包tmp5未安装,不打开cache://tmp5/order.html"));
  ASSERT_EQ(templateRequests().size(), 2u);
  templateRequests()[1]->reply(200, defaultPackage());
  runUntilIdle();
  EXPECT_TRUE(showsLoginPage());
  EXPECT_EQ(host->subviews().size(), 1u);
  EXPECT_FALSE(fs::exists(docs() / "tmp5"));
}

TEST_F(DownloadTest, PackageNamesThatAreNoPlainNameAreNotRequested) {
  for (const char* name : {"", "..", ".hidden", "a&b=c", "a/b", "x y"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(KeloSDKView::downloadZipWithFileName(name, host), "");
  }
  EXPECT_TRUE(templateRequests().empty());
  EXPECT_FALSE(waitAlertUp());
  EXPECT_EQ(KeloSDKView::downloadZipWithFileName("tmp5", host), (docs() / "tmp5.zip").string());
  EXPECT_EQ(templateRequests().size(), 1u);
}

TEST_F(DownloadTest, DeleteFileRemovesOnlyBelowDocuments) {
  const fs::path outside = fs::path(dataDir) / "outside";
  writeFile(outside / "keep.txt", "keep");
  writeFile(docs() / "tmp5/order.html", "order");
  writeFile(docs() / "default/a.html", "a");
  fs::create_directory_symlink(outside, docs() / "linked");
  writeFile(docs() / ".kelo-versions", "kelo-package-versions 1\n");
  writeFile(docs() / ".kelo-install/journal", "j");

  for (const std::string& name : {std::string("../outside"), std::string("/etc"), std::string(), std::string("."),
                                   std::string("linked/keep.txt"), std::string("missing"), std::string("x\0", 2),
                                   std::string(".kelo-versions"), std::string("./.kelo-versions"),
                                   std::string(".kelo-install"), std::string(".kelo-install/journal")}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(KeloSDKView::deleteFile(name));
  }
  EXPECT_EQ(readFile(outside / "keep.txt"), "keep");
  EXPECT_TRUE(fs::exists(docs() / ".kelo-versions"));
  EXPECT_TRUE(fs::exists(docs() / ".kelo-install/journal"));
  fs::remove(docs() / ".kelo-versions");
  fs::remove_all(docs() / ".kelo-install");

  host->deleteZipFile();
  EXPECT_FALSE(fs::exists(docs() / "tmp5"));
  EXPECT_TRUE(KeloSDKView::deleteFile("default"));
  EXPECT_TRUE(KeloSDKView::deleteFile("linked"));  // the link goes, its target stays
  EXPECT_EQ(readFile(outside / "keep.txt"), "keep");
  EXPECT_TRUE(listTree(docs()).empty());
}

TEST_F(DownloadTest, IsFileExistLooksInTheAppBundle) {
  EXPECT_TRUE(KeloSDKView::isFileExist("Info.plist"));
  EXPECT_FALSE(KeloSDKView::isFileExist("missing.html"));
}

TEST_F(DownloadTest, DownloadZipFetchesTheDefaultPackage) {
  host->downloadZip();
  ASSERT_EQ(templateRequests().size(), 1u);
  EXPECT_EQ(templateRequests()[0]->request().url, std::string(kBaseUrl) + "/template/cache.php?name=default");
}

}  // namespace
