// The bridge web view's URL protocol: creation, query splitting, command
// dispatch and answers, cache:// resolution, load finish, alerts and the
// check of who sent a command.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/alert_view.h"
#include "platform/app_environment.h"
#include "platform/url.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/bridge/WindowTags.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/facade/SdkContext.h"
#include "sdk/util/Settings.h"
#include "tests/support/BridgeFixture.h"

namespace kelo {
namespace {

namespace hl = platform::headless;
namespace fs = std::filesystem;
using platform::NavigationSource;

class BridgeTest : public testing::BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    loginPage = writePage(documents + "/default/default.login.index.html");
    page = openPage("login", loginPage);
  }

  // The pay web view: a plain web view whose delegate is the bridge, on top.
  std::shared_ptr<platform::WebView> openPayWebView(const std::string& url) {
    auto pay = std::make_shared<platform::WebView>(platform::Rect{0, 0, 480, 320});
    pay->setTag(kPayWebViewTag);
    // Navigations offered to this plain view are decided by page's delegate methods, so the bridge
    // handles commands from a view that is not itself a bridge window.
    pay->setDelegate(std::static_pointer_cast<platform::WebViewDelegate>(page));
    host->addSubview(pay);
    platform::URLRequest request;
    request.url = url;
    pay->loadRequest(request);
    // The load has to settle before finishLoad can report it finished. Clearing the records last
    // leaves a test only what happens after the cashier is on screen.
    runUntilIdle();
    hl::finishLoad(*pay);
    hl::clearRecords(*pay);
    return pay;
  }

  // A file path, not a URL: tests that load it themselves pass it through fileURLWithPath first.
  std::string loginPage;
  std::shared_ptr<KeloWebView> page;
};

// ---- Creation ----

TEST_F(BridgeTest, CreationTagsAndRegistersByViewName) {
  struct Case {
    const char* name;
    int tag;
    bool login, reg;
  };
  // Names match exactly. "Login" with a capital gets tag 0 and is registered nowhere, just like
  // "pay" and the empty name, yet showTag still returns the name as it was given.
  for (const Case& c : {Case{"login", kLoginWindowTag, true, false}, Case{"register", kRegisterWindowTag, false, true}, Case{"pay", 0, false, false},
                        Case{"Login", 0, false, false}, Case{"", 0, false, false}}) {
    // Each case gets its own host, so a window registered by an earlier case cannot satisfy or
    // spoil the loginView and registerView checks.
    auto other = KeloSDKView::initWithFrame({0, 0, 480, 320}, kelo::SdkContext::current().services());
    auto view = KeloWebView::initWithFrame({0, 0, 10, 20}, c.name, other);
    EXPECT_EQ(view->tag(), c.tag) << c.name;
    EXPECT_EQ(view->showTag(), c.name);
    // Comparing the equality with the flag checks both directions: a login window must be
    // registered here, and the other names must not be.
    EXPECT_EQ(other->loginView() == view, c.login) << c.name;
    EXPECT_EQ(other->registerView() == view, c.reg) << c.name;
    EXPECT_EQ(view->frame(), (platform::Rect{0, 0, 10, 20}));
    EXPECT_EQ(view->parentView(), other);
    // The view is its own delegate, which is how it gets to see its own navigations, load results
    // and alerts.
    EXPECT_EQ(view->delegate(), view);
    EXPECT_EQ(view->result(), &KeloWebView::paymentResult);
    EXPECT_EQ(view->backgroundColor(), platform::Color::clear());
    EXPECT_FALSE(view->isOpaque());
    EXPECT_FALSE(view->bounces());
    EXPECT_EQ(view->superview(), nullptr);  // its creator stacks it
  }
}

// ---- Query splitting ----

TEST(QueryTest, SplitsPairsWithoutDecoding) {
  struct Case {
    std::optional<std::string> query;
    QueryDictionary expected;
  };
  // In the first row the empty piece between the two "&" is skipped, "c" is dropped for having no
  // "=", "d=x=y" is dropped for having two, and the later a=3 replaces a=1. That leaves a and b.
  // Percent escapes stay as they are, so a caller that wants decoded text must decode before or
  // after the split. Whitespace around a pair is trimmed, and an empty key or an empty value is
  // kept.
  const std::vector<Case> cases = {
      {"a=1&&b=2&c&d=x=y&a=3", {{"a", "3"}, {"b", "2"}}},
      {"name=a%20b", {{"name", "a%20b"}}},
      {"", {}},
      {std::nullopt, {}},
      {"&&&", {}},
      {"k=", {{"k", ""}}},
      {"=v", {{"", "v"}}},
      {"  a=1&\n b=2", {{"a", "1"}, {"b", "2"}}},
      {"value={\"u\":1}&key=login", {{"value", "{\"u\":1}"}, {"key", "login"}}},
  };
  // A missing query and an empty one both give an empty dictionary, so callers need not tell them
  // apart.
  for (const auto& c : cases) EXPECT_EQ(KeloWebView::dictionaryFromQuery(c.query), c.expected) << c.query.value_or("(none)");
}

// ---- Dispatch and answers ----

TEST_F(BridgeTest, BridgeNavigationIsRefused) {
  // False means that the engine must not follow the URL. The command was handled instead, and no
  // load may be started in its place.
  EXPECT_FALSE(send(*page, "kelo://nothing"));
  EXPECT_TRUE(hl::loads(*page).empty());
}

// Command names are case-sensitive, unlike the scheme: GetSDKAllInfo and CLOSEWINDOW count as
// unknown. The isHidden check shows that CLOSEWINDOW did not run as closeWindow. An empty command
// name is answered with null too.
TEST_F(BridgeTest, UnknownCommandsAnswerNull) {
  for (const char* url : {"kelo://noSuchCommand#cb", "kelo://GetSDKAllInfo#cb", "kelo://CLOSEWINDOW?a=1#cb",
                          "kelo://#cb"}) {
    EXPECT_EQ(answerTo(*page, url), std::vector<std::string>{"cb(null);"}) << url;
    EXPECT_FALSE(page->isHidden()) << url;
  }
}

// One decoding pass turns %25 into "%" and %43 into "C", so "my%2543b%43" becomes "my%43bC". A
// second pass would decode the new %43 as well and call "myCbC".
TEST_F(BridgeTest, CallbackNameIsDecodedOnce) {
  send(*page, "kelo://unknown#my%2543b%43");
  EXPECT_EQ(hl::scripts(*page), std::vector<std::string>{"my%43bC(null);"});
}

// The value itself depends on the settings, so only its shape is checked: an object passed as the
// single argument. rfind with position 0 serves as a starts-with test here and in the tests below.
TEST_F(BridgeTest, InfoCommandAnswersWithItsValue) {
  send(*page, "kelo://getSDKAllInfo#cb");
  ASSERT_EQ(hl::scripts(*page).size(), 1u);
  const std::string& script = hl::scripts(*page)[0];
  EXPECT_EQ(script.rfind("cb({", 0), 0u) << script;
  EXPECT_EQ(script.substr(script.size() - 3), "});");
}

// The fragments are an empty one, the first two bytes of a three-byte UTF-8 character, an escape
// with no hex digits and a cut-off escape. None gives a callback name, but the command must still
// run.
TEST_F(BridgeTest, EmptyOrUndecodableFragmentRunsTheCommandWithoutAnswer) {
  for (const char* fragment : {"", "%E4%B8", "%zz", "%"}) {
    // The command hides its window, so each fragment needs a new one; a window hidden by an
    // earlier round would prove nothing.
    auto view = openPage("p", loginPage);
    send(*view, std::string("kelo://closeByChangePage#") + fragment);
    EXPECT_TRUE(view->isHidden()) << fragment;  // the command ran
    EXPECT_TRUE(hl::scripts(*view).empty()) << fragment;
    EXPECT_TRUE(hl::scripts(*page).empty()) << fragment;
  }
  // A URL with no "#" at all behaves like one with an empty fragment.
  hl::clearRecords(*page);
  send(*page, "kelo://getSDKAllInfo");
  EXPECT_TRUE(hl::scripts(*page).empty());
}

// ---- Where answers go ----

// A command is answered in the window that sent it, whatever is on top after
// the handler: the window it opened, a window sliding out, another page, a
// plain view, or the pay web view with a cashier that defines the same names.
TEST_F(BridgeTest, AnswersGoToTheSendingWindowWhateverIsOnTop) {
  writePage(documents + "/default/second.html");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* command;
    const char* answer;
  };
  const std::vector<Case> cases = {
      {"a window the command opens", [] {}, "openSDKWindow?name=second&url=default%2Fsecond.html#done", "done(null);"},
      {"a window above, closing", [&] { openPage("other", loginPage); }, "closeWindow#done", "done(null);"},
      {"a page above", [&] { openPage("other", loginPage); }, "getOrderInfo#onOrder", "onOrder({"},
      {"a plain view above", [&] { host->addSubview(std::make_shared<platform::View>()); }, "unknown#cb", "cb(null);"},
      {"a cashier above", [&] { openPayWebView("https://api.example.com/cashier"); }, "getSDKAllInfo#onInfo",
       "onInfo({"},
      {"calljs with a page above", [&] { openPage("other", loginPage); }, "calljs#document.title%3D'%E4%BD%A0'",
       "document.title='你'"},
  };
  for (bool overChannel : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (overChannel ? " (channel)" : " (navigation)"));
      // The loop walks a copy of the list, because removeFromSuperview changes the host's own list
      // while it runs.
      for (const auto& view : std::vector<std::shared_ptr<platform::View>>(host->subviews()))
        if (view != page) view->removeFromSuperview();
      // The closeWindow case hides page, and both transports share this one window, so it is shown
      // again before each case.
      page->setHidden(false);
      hl::clearRecords(*page);
      c.arrange();
      if (overChannel) hl::postMessage(*page, c.command);
      else send(*page, std::string("kelo://") + c.command);
      runUntilIdle();
      // ASSERT rather than EXPECT, because the next line reads element 0 and must not do so on an
      // empty list.
      ASSERT_EQ(hl::scripts(*page).size(), 1u);
      EXPECT_EQ(hl::scripts(*page)[0].rfind(c.answer, 0), 0u) << hl::scripts(*page)[0];
      // Counts the answers of the whole stack, so the same script run in a second window would
      // make it two.
      EXPECT_EQ(answers().size(), 1u) << "another window heard it too";
    }
  }
}

// Only the document that asked hears its answer: not the page that replaced
// it in the same window, not a window taken off the stack, not another frame.
TEST_F(BridgeTest, AnAnswerForADocumentNoLongerShownGoesNowhere) {
  writePage(documents + "/default/next.html");
  const std::string next = platform::URL::fileURLWithPath(documents + "/default/next.html").absoluteString();
  {
    SCOPED_TRACE("the page navigated before its message was run");
    // The order matters: the message is queued, the page is then replaced, and only runUntilIdle
    // lets the queued command run. By that time the document that asked is gone.
    hl::postMessage(*page, "getSDKAllInfo#onInfo");
    ASSERT_TRUE(send(*page, next));
    runUntilIdle();
    hl::finishLoad(*page);
    EXPECT_TRUE(hl::scripts(*page).empty());
  }
  {
    SCOPED_TRACE("the window left the stack before its message was run");
    auto other = openPage("other", loginPage);
    hl::postMessage(*other, "getSDKAllInfo#onInfo");
    other->removeFromSuperview();
    runUntilIdle();
    EXPECT_TRUE(hl::scripts(*other).empty());
    EXPECT_TRUE(answers().empty());
  }
  {
    SCOPED_TRACE("a frame of the package: its own document only");
    auto frame = hl::addFrame(*page, next, "file://");
    // The sibling shows the same URL with the same origin, so an answer sent by URL or origin
    // alone would reach it too. Only the identity of the posting frame tells the two apart.
    auto sibling = hl::addFrame(*page, next, "file://");
    hl::postMessage(*page, "getSDKAllInfo#onInfo", frame);
    runUntilIdle();
    ASSERT_EQ(hl::frameScripts(*page, frame).size(), 1u);
    EXPECT_EQ(hl::frameScripts(*page, frame)[0].rfind("onInfo({", 0), 0u);
    EXPECT_TRUE(hl::frameScripts(*page, sibling).empty());
    EXPECT_TRUE(hl::scripts(*page).empty());

    hl::clearRecords(*page);
    hl::postMessage(*page, "getSDKAllInfo#onInfo", frame);
    // The frame keeps its number but now holds another document. The answer belongs to the
    // document that posted, so a matching frame number is not enough to receive it.
    hl::replaceFrameDocument(*page, frame, "https://evil.example.net/x", "https://evil.example.net");
    runUntilIdle();
    EXPECT_TRUE(hl::frameScripts(*page, frame).empty());
    EXPECT_TRUE(hl::scripts(*page).empty());
  }
}

// ---- cache:// ----

TEST_F(BridgeTest, CachePageThatExistsLoadsItsFile) {
  std::string file = writePage(documents + "/tmp5/order.html");
  fs::create_directories(documents + "/tmp5/dir");
  struct Case {
    std::string url, path;
  };
  // A doubled slash collapses to one, and a folder counts as existing just like a file.
  for (const Case& c : {Case{"cache://tmp5/order.html", file}, Case{"cache://tmp5//order.html", file},
                        Case{"cache://tmp5/dir", documents + "/tmp5/dir"}}) {
    hl::clearRecords(*page);
    EXPECT_FALSE(send(*page, c.url)) << c.url;
    ASSERT_EQ(hl::loads(*page).size(), 1u) << c.url;
    EXPECT_EQ(hl::loads(*page)[0].url, platform::URL::fileURLWithPath(c.path).absoluteString());
  }
  EXPECT_EQ(page->superview(), host.get());
  EXPECT_TRUE(transport().connections().empty());
}

// Nothing was written under tmp5, so the page is missing. The first component of the URL names the
// package to ask for, one request goes out, and the window leaves the stack without loading.
TEST_F(BridgeTest, MissingCachePageAsksForItsPackageAndLeaves) {
  EXPECT_FALSE(send(*page, "cache://tmp5/order.html"));
  EXPECT_EQ(page->superview(), nullptr);
  EXPECT_TRUE(hl::loads(*page).empty());
  auto asked = transport().matching("name=tmp5");
  EXPECT_EQ(asked.size(), 1u);
}

// The query stays part of the name that is looked up, so "order.html?x=1" matches no file although
// order.html exists, and the window leaves as it does for a missing page.
TEST_F(BridgeTest, CachePageWithQueryNamesNoFile) {
  writePage(documents + "/tmp5/order.html");
  EXPECT_FALSE(send(*page, "cache://tmp5/order.html?x=1"));
  EXPECT_EQ(page->superview(), nullptr);
}

TEST_F(BridgeTest, CachePathLeavingDocumentsIsRefusedAndChangesNothing) {
  // The target really exists, so an empty load list cannot be put down to a missing file.
  writePage(fs::path(documents).parent_path().string() + "/secret.txt");
  // A ".." component is enough for refusal, even where the path ends up inside Documents again, as
  // default/../default/... does. Backslashes count as separators, and escapes are seen through:
  // %2e needs one decoding and %252e needs two before the dots appear.
  for (const char* url : {"cache://default/../../secret.txt", "cache://default/../default/default.login.index.html",
                          "cache://../secret.txt", "cache://x/a/../../../secret.txt", "cache://nothing/..",
                          "cache://default/..\\..\\secret.txt", "cache://default/..%5C..%5Csecret.txt",
                          "cache://default/%2e%2e/%2E%2E/secret.txt", "cache://default/%252e%252e/%252e%252e/secret.txt"}) {
    EXPECT_FALSE(send(*page, url)) << url;
    EXPECT_TRUE(hl::loads(*page).empty()) << url;
    // Unlike a missing page, a refused path must leave the window on the stack and ask for no
    // package.
    EXPECT_EQ(page->superview(), host.get()) << url;
  }
  EXPECT_TRUE(transport().connections().empty());
}

// A page outside the packages may not open, or download, a package page.
TEST_F(BridgeTest, CachePageAskedForByAnOutsidePageIsRefused) {
  std::string file = writePage(documents + "/tmp5/order.html");
  auto pay = openPayWebView("https://api.example.com/cashier");
  log().clear();
  // One page that exists, one that does not and one with a capital scheme: the answer must be the
  // same for each, so the outside page also learns nothing about which files are installed.
  for (const char* url : {"cache://tmp5/order.html", "cache://tmp5/missing.html", "CACHE://tmp5/order.html"})
    EXPECT_FALSE(hl::offerNavigation(*pay, url)) << url;
  // The same bridge window now shows a remote document. What counts is the page shown at the
  // moment of asking, not the kind of view or what it showed before.
  ASSERT_TRUE(send(*page, "https://api.example.com/x"));
  hl::finishLoad(*page);
  EXPECT_FALSE(send(*page, "cache://tmp5/missing.html"));  // the bridge now shows a remote page
  EXPECT_TRUE(hl::loads(*pay).empty());
  // A navigation that the page makes itself is not recorded in loads, so the list stays empty even
  // after the accepted https step.
  EXPECT_TRUE(hl::loads(*page).empty());
  EXPECT_EQ(pay->superview(), host.get());
  EXPECT_EQ(page->superview(), host.get());
  EXPECT_TRUE(transport().connections().empty());
  EXPECT_TRUE(log().contains("refused cache:// navigation from https://api.example.com"));
}

TEST_F(BridgeTest, OtherSchemesLoadUntouched) {
  for (const char* url : {"https://example.com/a?b=c#d", "http://x/y", "file:///tmp/z.html", "about:blank"}) {
    EXPECT_TRUE(send(*page, url)) << url;
    EXPECT_TRUE(hl::scripts(*page).empty()) << url;
    // Finishing each load makes its page the current one before the next URL is offered, so the
    // later schemes are tried from changing pages.
    hl::finishLoad(*page);
  }
  EXPECT_TRUE(transport().connections().empty());
}

// Schemes are not case-sensitive in the engine: "KELO://" is a bridge command.
TEST_F(BridgeTest, SchemesAreNotCaseSensitive) {
  writePage(documents + "/tmp5/order.html");
  EXPECT_FALSE(send(*page, "KELO://getOrderInfo#cb"));
  EXPECT_FALSE(send(*page, "Kelo://unknown#cb"));
  // Both capital spellings were run as commands. The first answer is order information, so only
  // the second, from the unknown command, has a fixed text to compare.
  ASSERT_EQ(hl::scripts(*page).size(), 2u);
  EXPECT_EQ(hl::scripts(*page)[1], "cb(null);");
  EXPECT_FALSE(send(*page, "CACHE://tmp5/order.html"));
  ASSERT_EQ(hl::loads(*page).size(), 1u);
}

// ---- Load finish, failure, alerts ----

TEST_F(BridgeTest, PayWebViewLoadShowsTheBridgeWithoutSlide) {
  page->setHidden(true);
  // The count is taken after the page's own load, so the later comparison shows only what the pay
  // web view's finished load added, which must be nothing.
  auto before = page->layer().animations().size();
  auto pay = openPayWebView("https://api.example.com/cashier");
  EXPECT_FALSE(page->isHidden());
  EXPECT_EQ(page->layer().animations().size(), before);
  EXPECT_TRUE(pay->layer().animations().empty());
}

TEST_F(BridgeTest, EveryFinishedLoadSlidesInAgain) {
  auto before = page->layer().animations().size();
  ASSERT_TRUE(send(*page, "https://example.com/next"));
  hl::finishLoad(*page);
  ASSERT_EQ(page->layer().animations().size(), before + 1);
  EXPECT_EQ(page->layer().animations().back()->valueForKey("animIn"), "animationIn");
  // The opening slide carries only the animIn marker. Close transitions carry animOut, and a
  // slide-in bearing it could be taken for a close.
  EXPECT_FALSE(page->layer().animations().back()->valueForKey("animOut").has_value());
}

TEST_F(BridgeTest, LoadFailureChangesNothing) {
  // Hidden beforehand, because a finished load shows the window; a failure handled like a finish
  // would be noticed here.
  page->setHidden(true);
  ASSERT_TRUE(send(*page, "https://example.com/next"));
  auto before = page->layer().animations().size();
  hl::failLoad(*page);
  EXPECT_TRUE(page->isHidden());
  EXPECT_EQ(page->layer().animations().size(), before);
  EXPECT_EQ(page->superview(), host.get());
  EXPECT_TRUE(platform::shownAlerts().empty());
}

TEST_F(BridgeTest, PageAlertBecomesANativeAlertWithOK) {
  hl::runAlert(*page, "hi");
  ASSERT_EQ(platform::shownAlerts().size(), 1u);
  auto alert = platform::shownAlerts()[0];
  EXPECT_TRUE(alert->isVisible());
  // The title must be absent altogether, not an empty string.
  EXPECT_FALSE(alert->title().has_value());
  EXPECT_EQ(alert->message(), "hi");
  EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{"OK"});
}

// ---- Who may send commands ----

// A command sent by a page or by one of its frames, over a navigation or the
// channel. The sender is what the engine reports: the channel names the frame
// that posted; a navigation names the page only while it has no frame.
struct SenderCase {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  const char* pageURL;      // what the sending view shows ("" keeps the login page, "test" the bundle page)
  const char* frameURL;     // the frame that sends (null: the main frame)
  const char* frameOrigin;  // that frame's document origin
  const char* command;
  bool overChannel;  // answered when sent over the channel
  bool overNavigation;
};

class SenderTest : public BridgeTest, public ::testing::WithParamInterface<SenderCase> {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    Settings s = settings();
    s.bridgeAllowedOrigins = {"https://PAY.example.com:443/"};
    setSettings(s);
    writePage(bundleDir + "/test.html");
  }

  // Shows the case's page and frame; the frame's number, if any.
  std::optional<std::size_t> showSender(const SenderCase& c) {
    std::string url = c.pageURL;
    if (url == "test") url = platform::URL::fileURLWithPath(bundleDir + "/test.html").absoluteString();
    if (url.empty()) url = platform::URL::fileURLWithPath(loginPage).absoluteString();
    platform::URLRequest request;
    request.url = url;
    page->loadRequest(request);
    runUntilIdle();
    hl::finishLoad(*page);
    // Loading the page leaves records of its own. They go, together with the log, so that
    // expectOutcome counts only what the case's command causes.
    hl::clearRecords(*page);
    log().clear();
    if (!c.frameURL) return std::nullopt;
    std::string frameURL = c.frameURL;
    // "package:" is eight characters long, so "package:second.html" becomes the file URL of
    // second.html in Documents/default. The table cannot hold that path, because documents is
    // known only at run time.
    if (frameURL.rfind("package:", 0) == 0)
      frameURL = platform::URL::fileURLWithPath(documents + "/default/" + frameURL.substr(8)).absoluteString();
    return hl::addFrame(*page, frameURL, c.frameOrigin);
  }

  void expectOutcome(const SenderCase& c, bool answered) {
    if (answered) {
      ASSERT_EQ(answers().size(), 1u);
      EXPECT_EQ(answers()[0].rfind("cb(", 0), 0u);
    } else {
      EXPECT_TRUE(answers().empty());
      // Silence alone could also mean that the command never arrived, so a refusal must be logged
      // exactly once, with the command's name.
      std::string expected = std::string("refused command ") + c.command + " from ";
      EXPECT_EQ(std::count_if(log().lines().begin(), log().lines().end(),
                              [&](const std::string& line) { return line.find(expected) != std::string::npos; }),
                1);
    }
  }
};

TEST_P(SenderTest, OnlyInstalledPagesRunEveryCommand) {
  const SenderCase& c = GetParam();
  {
    SCOPED_TRACE("channel");
    auto frame = showSender(c);
    hl::postMessage(*page, std::string(c.command) + "#cb", frame);
    runUntilIdle();
    expectOutcome(c, c.overChannel);
  }
  {
    SCOPED_TRACE("navigation");
    // The page, records and log are set up again, so the navigation half does not depend on what
    // the channel half left behind, such as a command that ran.
    auto frame = showSender(c);
    std::string url = std::string("kelo://") + c.command + "#cb";
    if (frame) hl::offerFrameNavigation(*page, *frame, url);
    else send(*page, url);
    expectOutcome(c, c.overNavigation);
  }
}

// A frame needs both an installed file's URL and a file origin. The sandboxed frame has the right
// URL but the origin "null", the srcdoc frame has the right origin but no file URL, and both are
// refused. An allowed remote origin may send doPay and removeWebView only; even an unknown command
// from it is refused instead of being answered with null. Scheme and port are part of the origin,
// so http and port 8443 do not match.
INSTANTIATE_TEST_SUITE_P(
    Origins, SenderTest,
    ::testing::Values(
        SenderCase{"PackagePage", "", nullptr, "", "getSDKAllInfo", true, true},
        // A frame of the package: the channel names it; a navigation could come from any frame.
        SenderCase{"PackageSubframe", "", "package:second.html", "file://", "getSDKAllInfo", true, false},
        SenderCase{"BundleTestPage", "test", nullptr, "", "getSDKAllInfo", true, true},
        SenderCase{"RemotePage", "https://evil.example.net/x", nullptr, "", "getSDKAllInfo", false, false},
        SenderCase{"RemoteFrameInPackagePage", "", "https://evil.example.net/x", "https://evil.example.net",
                   "getSDKAllInfo", false, false},
        SenderCase{"DataFrameInPackagePage", "", "data:text/html,x", "null", "getSDKAllInfo", false, false},
        SenderCase{"SandboxedPackageFrame", "", "package:second.html", "null", "getSDKAllInfo", false, false},
        SenderCase{"SrcdocFrameInPackagePage", "", "about:srcdoc", "file://", "callback", false, false},
        SenderCase{"AllowedFrameInPackagePage", "", "https://pay.example.com/c", "https://pay.example.com",
                   "getSDKAllInfo", false, false},
        SenderCase{"FileOutsideDocuments", "file:///tmp/other.html", nullptr, "", "getSDKAllInfo", false, false},
        SenderCase{"AllowedOriginRemoveWebView", "https://pay.example.com/c", nullptr, "", "removeWebView", true,
                   true},
        SenderCase{"AllowedOriginDoPay", "https://pay.example.com/c", nullptr, "", "doPay", true, true},
        SenderCase{"AllowedOriginOtherCommand", "https://pay.example.com/c", nullptr, "", "getSDKAllInfo", false,
                   false},
        SenderCase{"AllowedOriginUnknownCommand", "https://pay.example.com/c", nullptr, "", "unknown", false, false},
        SenderCase{"OtherPortNotAllowed", "https://pay.example.com:8443/c", nullptr, "", "removeWebView", false,
                   false},
        SenderCase{"PlainHttpNotAllowed", "http://pay.example.com/c", nullptr, "", "removeWebView", false, false},
        SenderCase{"OtherOriginRemoveWebView", "https://evil.example.net/x", nullptr, "", "removeWebView", false,
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// A frame inside an installed page runs nothing of what it asks, over either
// transport: no store write, no login, no script, no answer.
TEST_F(BridgeTest, ForeignFramesOfAnInstalledPageRunNothing) {
  auto frame = hl::addFrame(*page, "data:text/html,x", "null");
  // Each command would leave a trace that the checks below look for: a stored value, a deleted
  // folder, a hidden window, a new top window or a script.
  const std::vector<std::string> commands = {
      "setValueAndKeyToEquipmentGlobal?key=k&value=forged", "callback?key=login&value=%7B%7D",
      "calljs#document.title%3D'forged'", "removeCache?name=default", "closeByChangePage",
      "openSDKWindow?name=x&url=default%2Fdefault.login.index.html", "getSDKAllInfo#cb"};
  for (const auto& command : commands) {
    hl::postMessage(*page, command, frame);
    runUntilIdle();
    hl::offerFrameNavigation(*page, frame, "kelo://" + command);
  }
  EXPECT_TRUE(fs::exists(documents + "/default"));
  EXPECT_FALSE(page->isHidden());
  EXPECT_EQ(host->topmostWindow(), page);
  EXPECT_TRUE(answers().empty());
  EXPECT_EQ(page->getGlobalInfo(), std::nullopt);
}

TEST_F(BridgeTest, RefusedCommandDoesNotRun) {
  // The folder must exist beforehand, or its presence at the end would say nothing about
  // removeCache.
  fs::create_directories(documents + "/tmp5");
  ASSERT_TRUE(send(*page, "https://evil.example.net/x"));
  hl::finishLoad(*page);
  for (const char* command : {"removeCache?name=tmp5", "closeByChangePage",
                              "openSDKWindow?name=x&url=default%2Fdefault.login.index.html", "calljs#alert(1)"}) {
    send(*page, std::string("kelo://") + command);
    hl::postMessage(*page, command);
    runUntilIdle();
  }
  EXPECT_TRUE(fs::exists(documents + "/tmp5"));
  EXPECT_FALSE(page->isHidden());
  EXPECT_EQ(host->topmostWindow(), page);
  EXPECT_TRUE(hl::scripts(*page).empty());
}

TEST_F(BridgeTest, WithoutAllowedOriginsTheApiServerIsAllowed) {
  auto pay = openPayWebView("https://api.example.com/cashier");
  hl::offerNavigation(*pay, "kelo://unknown#cb");
  // An installed page would get cb(null) for an unknown command; here the refused command gives no
  // answer at all.
  EXPECT_TRUE(hl::scripts(*pay).empty());  // only doPay and removeWebView
  hl::offerNavigation(*pay, "kelo://doPay#cb");
  EXPECT_EQ(answers(), std::vector<std::string>{"cb(null);"});
}

TEST_F(BridgeTest, AllowedOriginMayNameAFunctionButNotAScript) {
  auto pay = openPayWebView("https://api.example.com/cashier");
  // These are a call with arguments, two statements, a name starting with a digit, an empty
  // component and a trailing dot. Each would be run as script text if it were taken as a callback
  // name.
  for (const char* fragment : {"alert(document.cookie)//", "a;b", "1cb", "a..b", "cb."}) {
    hl::offerNavigation(*pay, std::string("kelo://doPay#") + fragment);
  }
  hl::offerNavigation(*pay, "kelo://doPay#window.kelo.on_pay$1");
  // The one answer comes from the last command, so none of the five fragments before it produced a
  // script. Dotted names with "_", "$" and later digits are accepted.
  EXPECT_EQ(answers(), std::vector<std::string>{"window.kelo.on_pay$1(null);"});
}

// An outside page hears its answer in its own window only, and not at all once
// that window is gone: never in the SDK page below it.
TEST_F(BridgeTest, AnswersToAnOutsidePageStayInItsWindow) {
  for (bool overChannel : {false, true}) {
    auto pay = openPayWebView("https://api.example.com/cashier");
    // Tells the host which view is the pay web view. The command takes that view off the stack, so
    // its sender is gone by the time an answer is due.
    host->setPayWebView(pay);
    if (overChannel) hl::postMessage(*pay, "removeWebView#f");
    else hl::offerNavigation(*pay, "kelo://removeWebView#f");
    runUntilIdle();
    EXPECT_EQ(pay->superview(), nullptr);
    EXPECT_TRUE(answers().empty());
    EXPECT_TRUE(hl::scripts(*pay).empty());
  }
  // While it is stacked, the answer reaches it (and only it).
  auto pay = openPayWebView("https://api.example.com/cashier");
  hl::postMessage(*pay, "doPay#f");
  runUntilIdle();
  EXPECT_EQ(hl::scripts(*pay), std::vector<std::string>{"f(null);"});
  EXPECT_TRUE(hl::scripts(*page).empty());
  // answers() looks at the whole stack, so the answer already checked must be cleared before the
  // frame case expects none.
  hl::clearRecords(*pay);

  // A frame of an allowed origin inside an installed page: its answer would run in the page.
  auto frame = hl::addFrame(*page, "https://api.example.com/frame", "https://api.example.com");
  hl::postMessage(*page, "doPay#f", frame);
  runUntilIdle();
  EXPECT_TRUE(answers().empty());
}

// Both transports run the same commands with the same answers, in the order sent.
TEST_F(BridgeTest, ChannelRunsCommandsInOrderWithTheirOwnAnswers) {
  writePage(documents + "/tmp5/order.html");
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) {
    std::string cb = "cb" + std::to_string(i);
    // Odd rounds store their number and even rounds send an unknown command, so quick and storing
    // commands alternate. An answer overtaking another would change the list.
    hl::postMessage(*page, i % 2 ? "setValueAndKeyToEquipmentGlobal?key=k&value=" + std::to_string(i) + "#" + cb
                                 : "noSuchCommand#" + cb);
    expected.push_back(cb + "(null);");
  }
  hl::postMessage(*page, "calljs#done()");
  expected.push_back("done()");
  runUntilIdle();
  EXPECT_EQ(hl::scripts(*page), expected);
  // The last odd round is 19, so the stored value is the text "19". Any other value would mean
  // that the writes ran out of order.
  EXPECT_EQ(page->getGlobalInfo(), (nlohmann::json{{"data", "19"}}));
}

}  // namespace
}  // namespace kelo
