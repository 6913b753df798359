// The game-facing facade and the order record: set-up frames, the show
// operations, message alerts and the view controller for payment clients.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/alert_view.h"
#include "platform/app_environment.h"
#include "platform/application.h"
#include "platform/device.h"
#include "sdk/bridge/KeloWebView.h"
#include "kelo/KeloOrderInfo.h"
#include "sdk/facade/KeloSDKCore.h"
#include "sdk/facade/SdkContext.h"
#include "sdk/host/KeloSDKView.h"
#include "tests/support/HeadlessFixture.h"

namespace kelo {
namespace {

using platform::Rect;

// Overrides the login callback alone, so the other delegate calls keep what KeloSdkDelegate gives
// them. Each notification is copied into logins in the order of arrival.
class LoginOnlyDelegate : public KeloSdkDelegate {
 public:
  void loginCallback(const KeloNotification& n) override { logins.push_back(n); }
  std::vector<KeloNotification> logins;
};

// Makes a root view and a delegate for each test but does not hand them to the SDK. Every test
// calls initWithRootView itself, which is what lets some of them look at the state before set-up.
class FacadeTest : public testing::HeadlessFixture {
 protected:
  void SetUp() override {
    HeadlessFixture::SetUp();
    root = std::make_shared<platform::View>(Rect{0, 0, 480, 320});
    delegate = std::make_shared<LoginOnlyDelegate>();
  }

  // The page views stacked in the host view, oldest first.
  static std::vector<std::shared_ptr<KeloWebView>> pages(const KeloSDKView& host) {
    std::vector<std::shared_ptr<KeloWebView>> out;
    // The cast drops subviews of other types and the loop keeps the subview order, so back() of
    // the result is the page added last.
    for (const auto& v : host.subviews())
      if (auto page = std::dynamic_pointer_cast<KeloWebView>(v)) out.push_back(page);
    return out;
  }

  std::shared_ptr<platform::View> root;
  std::shared_ptr<LoginOnlyDelegate> delegate;
};

// ---- Order record ----

TEST(KeloOrderInfoTest, NewRecordHoldsTheEightDefaults) {
  KeloOrderInfo order;
  EXPECT_EQ(order.amount(), "0.01");
  EXPECT_EQ(order.desc(), "华丽的商品描述★☆☆★★");
  EXPECT_EQ(order.player(), "");
  EXPECT_EQ(order.notifyurl(), "http://");
  EXPECT_EQ(order.count(), "1");
  EXPECT_EQ(order.server(), "");
  EXPECT_EQ(order.code(), "123456");
  EXPECT_EQ(order.ext(), "a=112&b=2323");
}

// Nothing (nullopt) differs from an empty string: player() and server() start as "" and hold a
// value, while a field set to nullopt holds none.
TEST(KeloOrderInfoTest, FieldSetToNothingReadsNothing) {
  KeloOrderInfo order;
  order.setAmount(std::nullopt);
  order.setExt(std::nullopt);
  EXPECT_FALSE(order.amount().has_value());
  EXPECT_FALSE(order.ext().has_value());
  EXPECT_EQ(order.code(), "123456");  // the others keep their values
}

// ---- Set-up: the host frame ----

struct FrameCase {
  const char* systemVersion;
  bool landscape;
  // The main screen's bounds as the system reports them, before the SDK swaps anything.
  Rect screen;
  Rect expected;
};

class HostFrameTest : public FacadeTest, public ::testing::WithParamInterface<FrameCase> {};

// System version and screen bounds are set before initWithRootView because the frame is worked out
// there. On "7.1" in landscape a 320x480 screen must give a 480x320 host view; on "8.1.2" a
// 320x568 screen stays 320x568 although landscape is asked for.
TEST_P(HostFrameTest, FollowsOrientationOnlyBeforeSystem8) {
  const FrameCase& c = GetParam();
  platform::Device::getInstance().setSystemVersion(c.systemVersion);
  platform::Application::getInstance().setMainScreenBounds(c.screen);
  auto& sdk = KeloSDKCore::getInstance();
  sdk.initWithRootView(root, delegate, c.landscape);
  ASSERT_NE(sdk.keloSDKView(), nullptr);
  EXPECT_EQ(sdk.keloSDKView()->frame(), c.expected);
  EXPECT_EQ(sdk.rootView(), root);
  EXPECT_EQ(sdk.delegate(), delegate);
  // Set-up shows nothing.
  EXPECT_TRUE(root->subviews().empty());
  // The host view exists after set-up but hangs nowhere; a show operation is what puts it into the
  // root view.
  EXPECT_EQ(sdk.keloSDKView()->superview(), nullptr);
}

// The "10.3" row guards the comparison itself: compared as text, "10.3" sorts before "8" and the
// sides would be swapped. The two "8.0" rows differ in the landscape flag alone and expect the
// same frame.
INSTANTIATE_TEST_SUITE_P(
    Frames, HostFrameTest,
    ::testing::Values(FrameCase{"7.1", true, {0, 0, 320, 480}, {0, 0, 480, 320}},
                      FrameCase{"7.1", false, {0, 0, 320, 480}, {0, 0, 320, 480}},
                      FrameCase{"8.0", true, {0, 0, 568, 320}, {0, 0, 568, 320}},
                      FrameCase{"8.0", false, {0, 0, 568, 320}, {0, 0, 568, 320}},
                      FrameCase{"8.1.2", true, {0, 0, 320, 568}, {0, 0, 320, 568}},
                      FrameCase{"10.3", true, {0, 0, 320, 568}, {0, 0, 320, 568}},
                      FrameCase{"6.1.3", true, {0, 0, 320, 568}, {0, 0, 568, 320}},
                      // A system that names no version (a rolling release) is the current one.
                      FrameCase{"", true, {0, 0, 960, 540}, {0, 0, 960, 540}},
                      FrameCase{"rolling", true, {0, 0, 960, 540}, {0, 0, 960, 540}}));

// With no screen to measure, set-up must still create a host view, only with an empty frame; the
// landscape flag makes no difference to it.
TEST_F(FacadeTest, WithoutMainScreenTheFrameIsZero) {
  platform::Application::getInstance().setMainScreenBounds(std::nullopt);
  KeloSDKCore::getInstance().initWithRootView(root, delegate, true);
  EXPECT_EQ(KeloSDKCore::getInstance().keloSDKView()->frame(), (Rect{0, 0, 0, 0}));
}

// The login page is shown between the two set-ups so that the first host view is attached to the
// root. Without that step its superview would be null anyway and the last check could not hold.
TEST_F(FacadeTest, SecondSetUpReplacesTheHostView) {
  auto& sdk = KeloSDKCore::getInstance();
  sdk.initWithRootView(root, delegate, false);
  auto first = sdk.keloSDKView();
  sdk.showLogin();
  auto other = std::make_shared<LoginOnlyDelegate>();
  sdk.initWithRootView(root, other, false);
  EXPECT_NE(sdk.keloSDKView(), first);
  EXPECT_EQ(sdk.delegate(), other);
  // The first host view stays where it was.
  EXPECT_EQ(first->superview(), root.get());
}

// ---- Show operations ----

TEST_F(FacadeTest, ShowOperationsBeforeSetUpChangeNothing) {
  auto& sdk = KeloSDKCore::getInstance();
  sdk.showLogin();
  sdk.showUserCenter();
  sdk.showPayViewWithOrder(std::make_shared<KeloOrderInfo>());
  // Lets queued work run first, so that a page or alert put off to a later turn of the loop would
  // be seen by the checks below.
  runUntilIdle();
  EXPECT_EQ(sdk.keloSDKView(), nullptr);
  EXPECT_TRUE(root->subviews().empty());
  EXPECT_TRUE(platform::visibleAlerts().empty());
}

struct ShowCase {
  const char* name;
  // A plain function pointer; the lambdas in the table convert to it because they capture nothing.
  void (*show)(KeloSDKCore&);
  const char* url;
  const char* viewName;
};

class ShowTest : public FacadeTest, public ::testing::WithParamInterface<ShowCase> {};

// The load is never finished here, so the page must still be hidden when it is checked. It becomes
// visible only after its load ends, as the mandatory login test below shows.
TEST_P(ShowTest, PutsTheHostViewInTheRootAndOpensAHiddenPage) {
  const ShowCase& c = GetParam();
  auto& sdk = KeloSDKCore::getInstance();
  sdk.initWithRootView(root, delegate, false);
  c.show(sdk);
  auto host = sdk.keloSDKView();
  // The size checks here and below are ASSERTs because the lines after them index into the lists
  // or call front().
  ASSERT_EQ(root->subviews().size(), 1u);
  EXPECT_EQ(root->subviews().back(), host);
  auto stacked = pages(*host);
  ASSERT_EQ(stacked.size(), 1u);
  EXPECT_EQ(stacked[0]->showTag(), c.viewName);
  EXPECT_TRUE(stacked[0]->isHidden());
  ASSERT_FALSE(platform::headless::loads(*stacked[0]).empty());
  EXPECT_EQ(platform::headless::loads(*stacked[0]).front().url, c.url);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, ShowTest,
    ::testing::Values(
        ShowCase{"login", [](KeloSDKCore& s) { s.showLogin(); }, "cache://default/default.login.index.html", "login"},
        ShowCase{"center", [](KeloSDKCore& s) { s.showUserCenter(); }, "cache://tmp5/user.html", "user"},
        ShowCase{"pay", [](KeloSDKCore& s) { s.showPayViewWithOrder(std::make_shared<KeloOrderInfo>()); },
                 "cache://tmp5/order.html", "pay"}),
    [](const auto& info) { return std::string(info.param.name); });

// The root goes from [game] to [game, host] on the first show, to [game, host, view] when the game
// adds its view, and must end as [game, view, host]. The second show moves the one host view to
// the front, whereas the pages inside it do stack up, and loginView() follows the newer one.
TEST_F(FacadeTest, ShowLoginTwiceStacksTwoPagesAndReregistersLoginView) {
  auto& sdk = KeloSDKCore::getInstance();
  sdk.initWithRootView(root, delegate, false);
  auto game = std::make_shared<platform::View>();
  root->addSubview(game);
  sdk.showLogin();
  root->addSubview(std::make_shared<platform::View>());  // the game adds a view above
  sdk.showLogin();

  auto host = sdk.keloSDKView();
  ASSERT_EQ(root->subviews().size(), 3u);
  EXPECT_EQ(root->subviews().back(), host);  // once, and frontmost
  auto stacked = pages(*host);
  ASSERT_EQ(stacked.size(), 2u);
  EXPECT_EQ(stacked[0]->showTag(), "login");
  EXPECT_EQ(stacked[1]->showTag(), "login");
  EXPECT_EQ(host->loginView(), stacked[1]);
  EXPECT_EQ(stacked[1]->tag(), 1);
}

// The usual "login is mandatory" pattern: the game shows the login page again
// from its cancel callback, which the page sends just before "closeWindow".
class MandatoryLoginDelegate : public KeloSdkDelegate {
 public:
  void loginCallback(const KeloNotification&) override {}
  // Calls back into the SDK while the cancelled page is still open, so for a moment the host view
  // holds both the old and the new login page.
  void closeLoginViewCallback() override { KeloSDKCore::getInstance().showLogin(); }
};

// The cancel callback stacks a second login page before the first page's closeWindow arrives. That
// command must take away the page that sent it, not the topmost one, and the host view must stay
// in the root because a page is left in it.
TEST_F(FacadeTest, ShowLoginFromTheLoginCancelCallbackShowsTheLoginPage) {
  const std::string loginFile = platform::documentsDirectory() + "/default/default.login.index.html";
  std::filesystem::create_directories(std::filesystem::path(loginFile).parent_path());
  // Puts a login page in Documents under the path that the login URL names, before anything is
  // shown.
  std::ofstream(loginFile) << "<html>login</html>";
  auto& sdk = KeloSDKCore::getInstance();
  sdk.initWithRootView(root, std::make_shared<MandatoryLoginDelegate>(), false);
  sdk.showLogin();
  auto host = sdk.keloSDKView();
  runUntilIdle();
  // Holding the pointer keeps the cancelled page alive after it leaves the host view, so the later
  // comparison with the new page cannot be fooled by a reused address.
  auto cancelled = pages(*host).back();
  platform::headless::finishLoad(*cancelled);
  advance(0.3);

  // The order matters: the callback has to come first, as that is what opens the new page before
  // the old one closes.
  for (const char* command : {"kelo://callback?key=logincancel", "kelo://closeWindow"})
    platform::headless::offerNavigation(*cancelled, command);
  advance(0.3);
  runUntilIdle();

  EXPECT_EQ(host->superview(), root.get());
  auto stacked = pages(*host);
  ASSERT_EQ(stacked.size(), 1u);
  EXPECT_NE(stacked[0], cancelled);
  EXPECT_EQ(stacked[0]->showTag(), "login");
  platform::headless::finishLoad(*stacked[0]);
  EXPECT_FALSE(stacked[0]->isHidden());
}

// Each bad record is a copy of the good one with only the base URL changed, so nothing else can
// cause the refusal. The cases are plain http, another scheme, no scheme and an empty string;
// after each the earlier https URL must still be in force.
TEST_F(FacadeTest, SettingsWithAPlainHttpBaseUrlAreRefused) {
  Settings good;
  good.apiBaseUrl = "https://api.example.com";
  KeloSDKCore::getInstance().setSettings(good);
  for (const char* base : {"http://api.example.com", "file:///tmp/pages", "api.example.com", ""}) {
    Settings bad = good;
    bad.apiBaseUrl = base;
    KeloSDKCore::getInstance().setSettings(bad);
    EXPECT_EQ(settings().apiBaseUrl, "https://api.example.com") << base;
    EXPECT_TRUE(log().contains("KeloSDK: settings refused: api_base_url is not an https URL")) << base;
  }
}

TEST_F(FacadeTest, LaterOrderReplacesTheEarlierAndIsShared) {
  auto& sdk = KeloSDKCore::getInstance();
  sdk.initWithRootView(root, delegate, false);
  auto a = std::make_shared<KeloOrderInfo>();
  a->setAmount("1.00");
  auto b = std::make_shared<KeloOrderInfo>();
  b->setAmount("2.00");
  sdk.showPayViewWithOrder(a);
  sdk.showPayViewWithOrder(b);
  // Compares the pointers, not the contents: the host view must hold the very record that the game
  // passed in last.
  ASSERT_EQ(sdk.keloSDKView()->keloOrderInfo(), b);
  b->setAmount("3.00");  // the record is shared, not copied
  EXPECT_EQ(sdk.keloSDKView()->keloOrderInfo()->amount(), "3.00");
}

// ---- Alerts ----

TEST_F(FacadeTest, MessageAlertHasTitleMessageAndOneButton) {
  // An empty message must still raise an alert. No set-up is done here, so message alerts need
  // neither a root view nor a delegate.
  for (const std::string message : {"", "支付成功"}) {
    auto before = platform::shownAlerts().size();
    KeloSDKCore::getInstance().showAlertMessage(message);
    ASSERT_EQ(platform::shownAlerts().size(), before + 1);
    auto alert = platform::shownAlerts().back();
    EXPECT_EQ(alert->title(), "提示");
    EXPECT_EQ(alert->message(), message);
    EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{"确定"});
    EXPECT_TRUE(alert->isVisible());
    alert->clickButton(0);
    EXPECT_FALSE(alert->isVisible());
  }
}

// ---- The view controller for payment clients ----

class ControllerTest : public FacadeTest {
 protected:
  // Adds a window at the given level, optionally with a root controller of its own and optionally
  // as the key window. The window is registered with the application before it is made key.
  std::shared_ptr<platform::Window> addWindow(double level, bool key, bool withRoot) {
    auto window = std::make_shared<platform::Window>(Rect{0, 0, 480, 320});
    window->setWindowLevel(level);
    if (withRoot) {
      auto controller = std::make_shared<platform::ViewController>();
      controllers.push_back(controller);
      window->setRootViewController(controller);
    }
    platform::Application::getInstance().addWindow(window);
    if (key) platform::Application::getInstance().setKeyWindow(window);
    return window;
  }
  // Keeps the root controllers alive until the test ends, since the tests compare raw pointers to
  // them.
  std::vector<std::shared_ptr<platform::ViewController>> controllers;
};

// The alert window is key and has a root controller too, so only its level can rule it out. The
// normal window is chosen although it is not key.
TEST_F(ControllerTest, AlertLevelKeyWindowFallsBackToTheNormalWindow) {
  auto normal = addWindow(platform::kWindowLevelNormal, false, true);
  addWindow(platform::kWindowLevelAlert, true, true);
  EXPECT_EQ(KeloSDKCore::getInstance().getCurrentRootViewController(), normal->rootViewController().get());
}

// Both windows have a root controller, yet neither is at the normal level, so the answer is null
// rather than the key window's controller.
TEST_F(ControllerTest, NoNormalWindowGivesNothing) {
  addWindow(platform::kWindowLevelAlert, true, true);
  addWindow(1000, false, true);
  EXPECT_EQ(KeloSDKCore::getInstance().getCurrentRootViewController(), nullptr);
}

// The window has no root controller, so the result can only come from the front view, whose next
// responder is the controller that owns it.
TEST_F(ControllerTest, FrontViewsControllerComesFirst) {
  auto window = addWindow(platform::kWindowLevelNormal, true, false);
  auto controller = std::make_shared<platform::ViewController>();
  window->addSubview(controller->view());
  EXPECT_EQ(KeloSDKCore::getInstance().getCurrentRootViewController(), controller.get());
}

// The plain view is added before the root controller is set, so it holds index 0. Its next
// responder is the window, which is no view controller, and the search moves on to the root
// controller.
TEST_F(ControllerTest, PlainFrontViewGivesTheRootController) {
  auto window = addWindow(platform::kWindowLevelNormal, true, false);
  window->addSubview(std::make_shared<platform::View>());  // index 0, next responder: the window
  auto controller = std::make_shared<platform::ViewController>();
  window->setRootViewController(controller);
  EXPECT_EQ(KeloSDKCore::getInstance().getCurrentRootViewController(), controller.get());
}

// The result here is the window itself, so a caller can receive a responder that is not a view
// controller.
TEST_F(ControllerTest, WithoutRootControllerTheFrontViewsNextResponderStands) {
  auto window = addWindow(platform::kWindowLevelNormal, true, false);
  window->addSubview(std::make_shared<platform::View>());
  EXPECT_EQ(KeloSDKCore::getInstance().getCurrentRootViewController(), window.get());
}

// With no subview there is no next responder to ask and no root controller to fall back on, so the
// lookup must return null and not reach into an empty list.
TEST_F(ControllerTest, EmptyWindowWithoutRootControllerGivesNothing) {
  addWindow(platform::kWindowLevelNormal, true, false);
  EXPECT_EQ(KeloSDKCore::getInstance().getCurrentRootViewController(), nullptr);
}

}  // namespace
}  // namespace kelo
