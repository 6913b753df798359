// What the game hears: each failure reaches its failure message with its own
// code; screen events and the other optional messages reach a delegate built
// without RTTI; a call from a thread other than the SDK thread is refused with
// a clear line and changes nothing.
#include <gtest/gtest.h>
#include <glib.h>
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kelo/KeloSDK.h"
#include "kelo/SdkThread.h"
#include "platform/alert_view.h"
#include "platform/app_environment.h"
#include "platform/backend.h"
#include "platform/bundle.h"
#include "platform/headless/headless_backend.h"
#include "platform/log.h"
#include "platform/tls.h"
#include "tests/support/SdkReset.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/facade/KeloSDKCore.h"
#include "sdk/facade/RootView.h"
#include "sdk/facade/SdkContext.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/util/Ed25519Keys.h"
#include "sdk/util/Settings.h"
#include "server/DevKeys.h"
#include "tests/nortti/RecordingDelegate.h"
#include "tests/support/HeadlessFixture.h"
#include "tests/support/MainLoop.h"
#include "tests/support/MisbehavingServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/unit/install_archive_util.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using test::MisbehavingServer;
using test::ServerFault;

using Events = std::shared_ptr<std::vector<std::string>>;

// Matches a whole line exactly, wherever it stands and however often it occurs. Tests that care
// about order or repeats compare the full vector instead.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Drives the main loop on the calling thread until done() holds. Callers check the result, since a
// false return means the condition was never seen.
bool runUntil(const std::function<bool()>& done) { return test::runMainLoopUntil(done); }

// A loopback port that nothing listens on.
int closedPort() {
  // The address is zeroed, so the bind asks for port 0 and the kernel picks a free port. The
  // socket never listens and is closed again, so a later connect to that port is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // getsockname fills the port in network byte order; the caller puts it into a URL as a decimal
  // number, so it is converted first.
  return ntohs(address.sin_port);
}

// ---- Failures: the real network stack against a loopback HTTPS server ----

class FailureTest;

// One way to break a working set-up, and the code the game must then be told.
struct FailureCase {
  const char* name;
  // Runs after SetUp and before the SDK sees the settings. It may change the settings, write files
  // under the fixture's root or change what the server answers.
  std::function<void(FailureTest&, Settings&)> arrange;
  KeloErrorCode code;
};

// Builds a set-up in which certificate, package and keys fit together, so that a case has to spoil
// just one part. The members are public because the lambdas in kFailures reach them from outside
// the class.
class FailureTest : public ::testing::TestWithParam<FailureCase> {
 public:
  void SetUp() override {
    resetSdkStateForTests();  // a headless case before this one leaves its backend installed
    // With no backend installed the SDK talks through the real network code. A headless one left
    // in place would keep requests from reaching the loopback server.
    ASSERT_EQ(platform::backend(), nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    // mkdtemp replaces the X characters in place, so the pattern must be a writable string, and
    // root is taken from it only after the call has succeeded.
    std::string pattern = (fs::temp_directory_path() / "kelo-failures-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    fs::create_directories(root / "bundle");
    fs::create_directories(root / "data");
    // Both ids are present, so set-up finds nothing to warn about in the property list.
    ASSERT_TRUE(platform::writePropertyList((root / "bundle/Info.plist").string(),
                                            {{"KeloAPPID", "1001"}, {"KeloCID", "7"}}));
    platform::setAppEnvironment({(root / "bundle").string(), (root / "data").string()});
    // Capturing starts before the server and the SDK are used, so a failure line written during
    // set-up is caught as well.
    log = std::make_unique<platform::LogCapture>();
    // The certificate is issued by the same authority whose certificate goes into ca.pem below.
    // The TLS handshake therefore succeeds unless a case points caFile elsewhere.
    server = std::make_unique<MisbehavingServer>(ca.issue());
    // The default answer to a download is a well-formed archive with the login page in it;
    // NotAPackage swaps it for plain HTML.
    server->setPackage(install_test::zipBytes({{"default/", ""}, {"default/default.login.index.html", "<html></html>"}},
                                              (root / "scratch.zip").string()));
    install_test::writeFile(root / "ca.pem", ca.certPem());

    // Generating RSA keys is slow, so both pairs are static: made once per process and shared by
    // the cases. The DES key and vector below are new for each test.
    static const RsaKeyPair signing = DevKeys::generateRsaKeyPair(1024);
    static const RsaKeyPair alipay = DevKeys::generateRsaKeyPair(1024);
    settings.apiBaseUrl = server->baseUrl();
    settings.desKey = DevKeys::randomDesKey();
    settings.desIv = DevKeys::randomDesIv();
    settings.orderSigningKey = signing.privateKeyBase64;
    settings.alipayPublicKey = alipay.publicKeyBase64;
    settings.caFile = (root / "ca.pem").string();
    settings.downloadTimeoutSeconds = 5;
    settings.logTimeoutSeconds = 5;
  }

  // The server goes first, then the SDK state, and the log capture outlives both so that lines
  // written while they shut down are still captured. The directory goes last, because the CA file
  // and the bundle lie in it. The error_code form keeps a failed removal from throwing.
  void TearDown() override {
    server.reset();
    resetSdkStateForTests();
    log.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  fs::path root;
  test::TestCA ca;
  std::unique_ptr<MisbehavingServer> server;
  std::unique_ptr<platform::LogCapture> log;
  Settings settings;
};

// Each row spoils one thing and leaves the rest of the fixture working, so the expected code can
// be traced to that one change. The CA file rows differ in how far reading gets: no file, a file
// without a certificate, and a certificate from the wrong authority.
const FailureCase kFailures[] = {
    {"ServerDown", [](FailureTest&, Settings& s) { s.apiBaseUrl = "https://127.0.0.1:" + std::to_string(closedPort()); },
     KeloErrorCode::NetworkUnreachable},
    {"UntrustedCertificate",
     [](FailureTest& t, Settings& s) {
       // A real certificate, but not from the authority that issued the server's. The file reads
       // and parses, so the failure can come only from checking the server against it.
       test::TestCA other;
       install_test::writeFile(t.root / "other-ca.pem", other.certPem());
       s.caFile = (t.root / "other-ca.pem").string();
     },
     KeloErrorCode::ServerCertificateUntrusted},
    {"UnreadableCAFile", [](FailureTest& t, Settings& s) { s.caFile = (t.root / "no-such-ca.pem").string(); },
     KeloErrorCode::CAFileUnreadable},
    {"CAFileNotACertificate",
     [](FailureTest& t, Settings& s) {
       // The file exists and can be read, which sets this case apart from UnreadableCAFile: it is
       // the content that is refused.
       install_test::writeFile(t.root / "notes.pem", "these are not certificates\n");
       s.caFile = (t.root / "notes.pem").string();
     },
     KeloErrorCode::CAFileNotCertificate},
    {"UnusableSigningKey", [](FailureTest&, Settings& s) { s.orderSigningKey = "bm90IGEga2V5"; },
     KeloErrorCode::OrderSigningKeyUnusable},
    {"RefusedPackage",
     [](FailureTest&, Settings& s) { s.packagePublicKey = Ed25519Keys::generate()->publicKeyBase64; },
     KeloErrorCode::PackageRefused},
    {"NotAPackage", [](FailureTest& t, Settings&) { t.server->setPackage("<html>maintenance</html>"); },
     KeloErrorCode::NotAPackage},
    {"UploadRefused", [](FailureTest& t, Settings&) { t.server->setFault(ServerFault::ServerError); },
     KeloErrorCode::UploadFailed},
};

// The game sets the SDK up (the start report goes out) and its login page
// needs the package "default".
TEST_P(FailureTest, ReachesTheGameWithItsOwnCode) {
  // Must come before setSettings, while the settings are still the fixture's own copy.
  GetParam().arrange(*this, settings);
  auto events = std::make_shared<std::vector<std::string>>();
  auto& sdk = KeloSDK::getInstance();
  // There is no delegate yet. A failure found here, such as an unreadable CA file, has to be kept
  // until initWithRootView supplies one.
  sdk.setSettings(settings);
  auto rootView = std::make_shared<platform::View>(platform::Rect{0, 0, 480, 320});
  sdk.initWithRootView(std::make_shared<RootView>(rootView), test::makeNoRttiDelegate(events), false);
  KeloSDKView::downloadZipWithFileName("default", KeloSDKCore::getInstance().keloSDKView());

  // errorCodeName gives the text form of the code, so UploadFailed is expected as
  // "failure:upload_failed".
  const std::string expected = std::string("failure:") + errorCodeName(GetParam().code);
  // Checks that the message is among those told, not that it is alone: the start report and the
  // download both use the server, so one fault can touch both.
  EXPECT_TRUE(runUntil([&] { return contains(*events, expected); }))
      << "told: " << ::testing::PrintToString(*events);
  // Each failure is also one error line naming its code.
  EXPECT_TRUE(log->contains(std::string("KeloSDK failure ") + errorCodeName(GetParam().code) + ": "));
}

// The last argument turns the row's name into the test's suffix, as in
// ReachesTheGameWithItsOwnCode/ServerDown. Names must therefore be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Failures, FailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Screen events and the other optional messages ----

class MessagesTest : public testing::HeadlessFixture {
 protected:
  // The base set-up comes first because it provides the documents directory used below. With the
  // login page already on disk, showLogin can open it without a download; tests that need other
  // pages write them or answer the request themselves.
  void SetUp() override {
    HeadlessFixture::SetUp();
    // No signing key is set here, yet tests that compare the whole event list see no failure for
    // it. The failure appears once settings go through KeloSDKCore::setSettings, as in
    // FailuresBeforeTheDelegateWaitForIt.
    Settings s;
    s.apiBaseUrl = "https://api.example.com";
    setSettings(s);
    const std::string login = platform::documentsDirectory() + "/default/default.login.index.html";
    fs::create_directories(fs::path(login).parent_path());
    install_test::writeFile(login, "<html></html>");
    root = std::make_shared<platform::View>(platform::Rect{0, 0, 480, 320});
  }

  // The page on top of the host view, loaded and slid in.
  std::shared_ptr<KeloWebView> shownPage() {
    // Lets the queued loads run first. Headless pages do not finish by themselves: finishLoad
    // below makes the page visible, and 0.3 seconds then covers its slide-in.
    runUntilIdle();
    // Gives null when no page is open, so callers assert on the result before using it. Only the
    // topmost page is finished; pages under it stay as they are.
    auto page = std::dynamic_pointer_cast<KeloWebView>(KeloSDKCore::getInstance().keloSDKView()->topmostWindow());
    if (!page) return nullptr;
    platform::headless::finishLoad(*page);
    advance(0.3);
    return page;
  }

  std::shared_ptr<platform::View> root;
  // Shared with the delegate, which appends to it. Each test gets a fresh list, because the
  // fixture is built anew for every test.
  Events events = std::make_shared<std::vector<std::string>>();
};

TEST_F(MessagesTest, OptionalMessagesReachADelegateBuiltWithoutRtti) {
  auto& core = KeloSDKCore::getInstance();
  core.initWithRootView(root, test::makeNoRttiDelegate(events), false);
  core.showLogin();
  auto page = shownPage();
  ASSERT_TRUE(page);
  for (const char* query : {"key=login&value=%7B%22username%22%3A%22ann%22%7D", "key=logincancel", "key=epaycancel",
                            "key=centercancel"})
    platform::headless::offerNavigation(*page, std::string("kelo://callback?") + query);
  // The callbacks report to the game but leave the screen up; it takes closeWindow to end it.
  EXPECT_TRUE(core.isScreenShown());
  platform::headless::offerNavigation(*page, "kelo://closeWindow");
  advance(0.3);  // the slide-out ends and the host view leaves the game's view
  EXPECT_FALSE(core.isScreenShown());
  // These two calls go straight to the core with no screen up, so they show that messages do not
  // depend on an open page.
  core.unionPayResult("success");
  core.reportFailure(KeloErrorCode::UploadFailed, "test");
  // The whole list is compared, so order counts and nothing may be told twice: the drawn page, the
  // callbacks in the order sent, the close, then the two direct calls.
  EXPECT_EQ(*events, (std::vector<std::string>{"screenShown:login", "login:ann", "closeLogin", "closePay",
                                                "closeUserCenter", "lastScreenClosed", "payResult:unionpay:success",
                                                "failure:upload_failed"}));
}

TEST_F(MessagesTest, EachShowIsToldOnceDrawnAndTheLastCloseOnceNothingOfTheSdkIsLeft) {
  // The user centre and order pages must be on disk, otherwise showing them would start a download
  // of "tmp5" instead of opening a page.
  for (const char* page : {"/tmp5/user.html", "/tmp5/order.html"})
    install_test::writeFile(platform::documentsDirectory() + page, "<html></html>");
  auto& core = KeloSDKCore::getInstance();
  core.showLogin();  // before set-up: nothing to show, nothing told
  core.initWithRootView(root, test::makeNoRttiDelegate(events), false);
  core.showLogin();
  core.showUserCenter();  // stacked over the login page
  runUntilIdle();
  EXPECT_TRUE(events->empty()) << "told while the pages were still loading, hidden";
  auto page = shownPage();  // the user centre loads and is drawn
  ASSERT_TRUE(page);
  // Finishing the top page alone brings both messages, in the order of the show calls. The login
  // page beneath is told although the test never finishes it.
  EXPECT_EQ(*events, (std::vector<std::string>{"screenShown:login", "screenShown:usercenter"}));

  // A page's alert is still up when the host view leaves: the game waits for it.
  platform::headless::runAlert(*page, "still here");
  runUntilIdle();
  auto alerts = platform::visibleAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  // Takes the host view away without closing its pages, so the core has to be asked by hand,
  // through hostViewMayHaveLeft, to look again.
  core.keloSDKView()->removeFromSuperview();
  core.hostViewMayHaveLeft();
  runUntilIdle();
  EXPECT_FALSE(contains(*events, "lastScreenClosed"));
  alerts[0]->clickButton(0);
  runUntilIdle();
  // The check now runs with neither the host view nor an alert left. Comparing the full list also
  // shows that lastScreenClosed is told once, however often the check has run.
  core.hostViewMayHaveLeft();
  EXPECT_EQ(*events, (std::vector<std::string>{"screenShown:login", "screenShown:usercenter", "lastScreenClosed"}));

  // A screen that leaves before anything of it was drawn is told neither way.
  core.showLogin();
  // The view leaves before the loop has run, so the page had no chance to load. The count stays at
  // 3: neither a screenShown nor a second lastScreenClosed was added.
  core.keloSDKView()->removeFromSuperview();
  core.hostViewMayHaveLeft();
  runUntilIdle();
  EXPECT_EQ(events->size(), 3u);

  // The next screen is told again once drawn.
  core.showPayViewWithOrder(std::make_shared<KeloOrderInfo>());
  ASSERT_TRUE(shownPage());
  EXPECT_EQ(*events, (std::vector<std::string>{"screenShown:login", "screenShown:usercenter", "lastScreenClosed",
                                                "screenShown:pay"}));
}

TEST_F(MessagesTest, TheHostViewIsModalAndFollowsTheGamesView) {
  auto& core = KeloSDKCore::getInstance();
  core.initWithRootView(root, test::makeNoRttiDelegate(events), false);
  core.showLogin();
  auto page = shownPage();
  ASSERT_TRUE(page);
  // Kept across the close further down, because the same host view is used again for the next
  // screen.
  auto host = core.keloSDKView();
  EXPECT_TRUE(host->capturesInput());
  // The new size must reach the host view and its page within this call; the loop is not run
  // before the checks.
  root->setFrame({0, 0, 800, 600});  // the game's window grows
  EXPECT_EQ(host->frame(), (platform::Rect{0, 0, 800, 600}));
  EXPECT_EQ(page->frame(), (platform::Rect{0, 0, 800, 600}));
  page->closeWindow();
  // The window stays up until its slide-out ends, so isScreenShown turns false only after this
  // wait.
  advance(0.3);
  ASSERT_FALSE(core.isScreenShown());
  root->setFrame({0, 0, 300, 200});  // and shrinks while no screen is up
  core.showLogin();
  // The host view was out of the game's view during the shrink, so the size must be right by the
  // time showLogin returns, before any page has loaded.
  EXPECT_EQ(host->frame(), (platform::Rect{0, 0, 300, 200}));
  auto next = shownPage();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->frame(), (platform::Rect{0, 0, 300, 200}));
}

// A screen whose package is still to come is told only once its page opens
// after the install and is drawn; a screen whose download fails is never told
// shown (the failure is), and the game is told its window is back once the
// notice about it has been dismissed.
TEST_F(MessagesTest, AScreenIsToldOnlyOnceItsPageIsOnScreen) {
  auto& core = KeloSDKCore::getInstance();
  core.initWithRootView(root, test::makeNoRttiDelegate(events), false);
  // Set after set-up, so it fails only connections started from here on. The pay page lies in
  // "tmp5", which is not on disk, so showing it has to download.
  transport().setOnStart([](platform::headless::FakeConnection& c) { c.fail("no route"); });
  core.showPayViewWithOrder(std::make_shared<KeloOrderInfo>());
  runUntilIdle();
  EXPECT_EQ(*events, std::vector<std::string>{"failure:network_unreachable"});
  // No screen is up, yet lastScreenClosed is still held back because the notice about the failure
  // is visible.
  EXPECT_FALSE(core.isScreenShown());
  auto notices = platform::visibleAlerts();
  ASSERT_EQ(notices.size(), 1u);
  // Dismissing the notice is enough here: lastScreenClosed follows without a call to
  // hostViewMayHaveLeft.
  notices[0]->clickButton(0);
  runUntilIdle();
  EXPECT_EQ(*events, (std::vector<std::string>{"failure:network_unreachable", "lastScreenClosed"}));

  events->clear();
  // Without a start handler a request stays open until the test replies, which leaves time to ask
  // for a second screen during the download.
  transport().setOnStart(nullptr);
  core.showUserCenter();
  runUntilIdle();
  core.showPayViewWithOrder(std::make_shared<KeloOrderInfo>());  // while "tmp5" downloads
  runUntilIdle();
  EXPECT_TRUE(events->empty());
  auto requests = transport().matching("name=tmp5");
  ASSERT_EQ(requests.size(), 2u);
  // Only the last request is answered, and both waiting screens open from it, since the one
  // archive holds both pages.
  requests.back()->reply(200, install_test::zipBytes({{"tmp5/user.html", "<html>user</html>"},
                                                      {"tmp5/order.html", "<html>order</html>"}},
                                                     dataDir + "/scratch.zip"));
  runUntilIdle();
  EXPECT_TRUE(events->empty()) << "told while the pages were still loading, hidden";
  ASSERT_TRUE(shownPage());
  EXPECT_EQ(*events, (std::vector<std::string>{"screenShown:usercenter", "screenShown:pay"}));
  std::vector<std::string> stacked;
  for (const auto& view : KeloSDKCore::getInstance().keloSDKView()->subviews())
    if (auto page = std::dynamic_pointer_cast<KeloWebView>(view)) stacked.push_back(page->showTag());
  // Subviews run from bottom to top, so the pages are stacked in the order they were asked for,
  // with pay on top. Views that are not pages are skipped above.
  EXPECT_EQ(stacked, (std::vector<std::string>{"user", "pay"}));
}

TEST_F(MessagesTest, FailuresBeforeTheDelegateWaitForIt) {
  // Starts from the settings now in force, which have no signing key, and spoils the CA file too,
  // so two failures are waiting at once.
  Settings s = settings();
  s.caFile = dataDir + "/missing-ca.pem";
  KeloSDKCore::getInstance().setSettings(s);
  EXPECT_TRUE(events->empty());
  KeloSDKCore::getInstance().initWithRootView(root, test::makeNoRttiDelegate(events), false);
  // The loop is not run in between: the kept failures are delivered inside initWithRootView,
  // before it returns.
  EXPECT_TRUE(contains(*events, "failure:ca_file_unreadable"));
  EXPECT_TRUE(contains(*events, "failure:order_signing_key_unusable"));  // no key at all in these settings
}

TEST_F(MessagesTest, AMissingInfoPlistOrIdGivesOneWarningAtSetUp) {
  struct Case {
    const char* name;
    std::optional<nlohmann::json> info;  // nothing: no Info.plist at all
    // Null means that no warning is expected. Otherwise it is a part of the single line, which
    // names both ids when both are lacking.
    const char* warning;
  } cases[] = {
      {"complete", defaultInfoPlist(), nullptr},
      {"no file", std::nullopt, "no Info.plist"},
      {"no ids", nlohmann::json{{"CFBundleIdentifier", "com.example.game"}}, "lacks \"KeloAPPID\", \"KeloCID\""},
      {"no channel", nlohmann::json{{"KeloAPPID", "1"}}, "lacks \"KeloCID\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.info) {
      writeInfoPlist(*c.info);
    } else {
      fs::remove(bundleDir + "/Info.plist");
      // Deleting the file is not enough by itself; the main bundle is reloaded so that the next
      // set-up works from the state on disk.
      platform::Bundle::main().reload();
    }
    // Set-up runs once per case in the same test, so earlier warnings must be dropped or the count
    // of one would not hold.
    log().clear();
    KeloSDKCore::getInstance().initWithRootView(root, test::makeNoRttiDelegate(events), false);
    std::vector<std::string> warnings;
    for (const auto& line : log().lines())
      if (line.find("KeloSDK:") == 0 && line.find("Info.plist") != std::string::npos) warnings.push_back(line);
    if (!c.warning) {
      // The message after << is evaluated only when the check fails, so front() is never called on
      // an empty list.
      EXPECT_TRUE(warnings.empty()) << warnings.front();
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
    }
  }
}

// ---- The SDK thread ----

TEST(SdkThreadTest, ACallFromAnotherThreadLogsTheErrorAndChangesNothing) {
  platform::LogCapture log;
  auto root = std::make_shared<platform::View>(platform::Rect{0, 0, 480, 320});
  auto events = std::make_shared<std::vector<std::string>>();
  auto& sdk = KeloSDK::getInstance();
  sdk.initWithRootView(std::make_shared<RootView>(root), test::makeNoRttiDelegate(events), false);
  // A copy taken before the foreign call, to compare with afterwards.
  const Settings before = settings();

  // The join makes the thread's work complete and visible before the checks below read the log,
  // the events and the views.
  std::thread([&] {
    EXPECT_FALSE(isSdkThread());
    sdk.showLogin();
    Settings other;
    other.apiBaseUrl = "https://elsewhere.example";
    // A refused setSettings also tells its caller by returning false; showLogin has no result
    // checked here, so the log line is its sign.
    EXPECT_FALSE(sdk.setSettings(other));
  }).join();
  EXPECT_TRUE(log.contains("KeloSDK: KeloSDK::showLogin called from a thread that is not the SDK thread"));
  EXPECT_TRUE(log.contains("KeloSDK: KeloSDK::setSettings called from a thread that is not the SDK thread"));
  EXPECT_TRUE(root->subviews().empty());
  EXPECT_TRUE(KeloSDKCore::getInstance().keloSDKView()->subviews().empty());
  EXPECT_EQ(settings().apiBaseUrl, before.apiBaseUrl);
  EXPECT_TRUE(events->empty());

  // Posted to the SDK thread, the same call does its work there.
  std::thread([&] { postToSdkThread([&] { sdk.showLogin(); }); }).join();
  EXPECT_TRUE(root->subviews().empty());  // not before the SDK thread's loop runs
  // Asserts rather than expects, because front() below needs at least one subview.
  ASSERT_TRUE(runUntil([&] { return !root->subviews().empty(); }));
  EXPECT_TRUE(isSdkThread());
  EXPECT_EQ(root->subviews().front(), KeloSDKCore::getInstance().keloSDKView());
  EXPECT_TRUE(KeloSDKCore::getInstance().isScreenShown());  // told to the game once a page is drawn
  EXPECT_FALSE(KeloSDKCore::getInstance().keloSDKView()->subviews().empty());  // the login page opened
}

}  // namespace
}  // namespace kelo
