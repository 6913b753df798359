// The host view: its pages, the wait alert, the amount field's delegate.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/alert_view.h"
#include "platform/app_environment.h"
#include "platform/controls.h"
#include "platform/url.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/facade/SdkContext.h"
#include "sdk/host/KeloSDKView.h"
#include "tests/support/Files.h"
#include "tests/support/HeadlessFixture.h"

namespace kelo {
namespace {

namespace hl = platform::headless;
using platform::Rect;

class HostViewTest : public testing::HeadlessFixture {
 protected:
  void SetUp() override {
    HeadlessFixture::SetUp();
    // Built directly rather than through KeloSDKCore, with no game view above it, so the tests see
    // the host view by itself. It needs the base set-up first, since it takes its services from
    // the current context.
    host = KeloSDKView::initWithFrame({0, 0, 480, 320}, kelo::SdkContext::current().services());
  }

  // Null both when nothing is open and when the topmost window is not a KeloWebView, so tests
  // assert on it before use.
  std::shared_ptr<KeloWebView> top() const { return std::dynamic_pointer_cast<KeloWebView>(host->topmostWindow()); }

  std::shared_ptr<KeloSDKView> host;
};

TEST_F(HostViewTest, NewHostViewIsClearWithAnEmptyUserRecord) {
  EXPECT_EQ(host->backgroundColor(), platform::Color::clear());
  auto user = host->userInfo();
  ASSERT_NE(user, nullptr);
  // Collects addresses to avoid copying the strings, which works because these getters return
  // references.
  for (const auto* field : {&user->loginCount(), &user->temp(), &user->accessToken(), &user->gameUserId(),
                            &user->sessionId(), &user->playAccount(), &user->userName(), &user->lastUserName()}) {
    EXPECT_EQ(*field, "");
  }
  EXPECT_EQ(host->topmostWindow(), nullptr);
}

struct PageCase {
  const char* name;
  // A plain function pointer, so the table's lambdas must not capture anything.
  void (*open)(KeloSDKView&);
  const char* url;
  const char* viewName;
  int tag;
};

// HostViewTest already brings in the gtest base class. WithParamInterface adds just the parameter,
// where TestWithParam would bring in that base a second time.
class PageTableTest : public HostViewTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(PageTableTest, OpensAHiddenFullSizePageOnTop) {
  const PageCase& c = GetParam();
  // A plain view is put in first, so the page has to be placed above what is already there.
  host->addSubview(std::make_shared<platform::View>());
  c.open(*host);
  auto page = top();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->frame(), (Rect{0, 0, 480, 320}));
  EXPECT_EQ(page->showTag(), c.viewName);
  EXPECT_EQ(page->tag(), c.tag);
  EXPECT_EQ(page->parentView(), host);
  EXPECT_TRUE(page->isHidden());
  ASSERT_EQ(hl::loads(*page).size(), 1u);
  EXPECT_EQ(hl::loads(*page)[0].url, c.url);
}

// The last row passes its own address and view name, the others open fixed pages. No tag is passed
// in any of them: "register" ends up with 2, "login" with 1, and "pay" and "user" with 0.
INSTANTIATE_TEST_SUITE_P(
    Pages, PageTableTest,
    ::testing::Values(
        PageCase{"login", [](KeloSDKView& h) { h.loadLoginPage(); }, "cache://default/default.login.index.html",
                 "login", 1},
        PageCase{"pay", [](KeloSDKView& h) { h.loadPayPage(); }, "cache://tmp5/order.html", "pay", 0},
        PageCase{"user", [](KeloSDKView& h) { h.loadUserCenterPage(); }, "cache://tmp5/user.html", "user", 0},
        PageCase{"any", [](KeloSDKView& h) { h.loadKeloWebViewWithURL("cache://x/y.html", "register"); },
                 "cache://x/y.html", "register", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostViewTest, PageStaysHiddenUntilItsPageHasLoadedThenSlidesIn) {
  std::string file = platform::documentsDirectory() + "/default/default.login.index.html";
  test::writeFile(file, "<html></html>");
  host->loadLoginPage();
  auto page = top();
  runUntilIdle();  // the cache:// decision, then the file load
  ASSERT_EQ(hl::loads(*page).size(), 2u);
  EXPECT_EQ(hl::loads(*page)[1].url, platform::URL::fileURLWithPath(file).absoluteString());
  EXPECT_TRUE(page->isHidden());
  EXPECT_TRUE(page->layer().animations().empty());

  hl::finishLoad(*page);
  EXPECT_FALSE(page->isHidden());
  // Asserts the count first, since the next line takes element 0.
  ASSERT_EQ(page->layer().animations().size(), 1u);
  const auto& in = *page->layer().animations()[0];
  EXPECT_EQ(in.type, platform::kTransitionMoveIn);
  EXPECT_EQ(in.subtype, platform::kTransitionFromRight);
  EXPECT_DOUBLE_EQ(in.duration, 0.3);
  EXPECT_FALSE(in.timingFunction.has_value());
  EXPECT_EQ(in.valueForKey("animIn"), "animationIn");
  advance(0.3);  // the end of the slide-in changes nothing
  EXPECT_EQ(host->topmostWindow(), page);
  EXPECT_FALSE(page->isHidden());
}

TEST_F(HostViewTest, LocalPageShowsAtOnceWithAMoveIn) {
  host->loadLocalHtml();
  auto page = top();
  ASSERT_NE(page, nullptr);
  // The text is matched as it is logged, including the spelling of "mainBundel", so changing the
  // log line breaks this test.
  EXPECT_TRUE(log().contains("mainBundel = " + bundleDir));
  EXPECT_EQ(page->showTag(), "local");
  // Visible without running the loop or finishing a load, unlike the login page, although both
  // load the same address.
  EXPECT_FALSE(page->isHidden());
  EXPECT_EQ(page->frame(), (Rect{0, 0, 480, 320}));
  EXPECT_EQ(hl::loads(*page).at(0).url, "cache://default/default.login.index.html");
  ASSERT_EQ(page->layer().animations().size(), 1u);
  const auto& in = *page->layer().animations()[0];
  EXPECT_EQ(in.type, platform::kTransitionMoveIn);
  EXPECT_EQ(in.subtype, platform::kTransitionFromRight);
  EXPECT_DOUBLE_EQ(in.duration, 0.3);
  EXPECT_EQ(in.valueForKey("animIn"), "animationIn");
}

TEST_F(HostViewTest, TestPageFromTheBundleOpensVisible) {
  test::writeFile(bundleDir + "/test.html", "<html></html>");
  host->loadTestPage();
  auto page = top();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->showTag(), "test");
  EXPECT_FALSE(page->isHidden());
  EXPECT_TRUE(page->layer().animations().empty());
  EXPECT_EQ(hl::loads(*page).at(0).url, platform::URL::fileURLWithPath(bundleDir + "/test.html").absoluteString());
}

TEST_F(HostViewTest, WithoutTheTestPageNothingOpensAndALineIsLogged) {
  host->loadTestPage();
  EXPECT_EQ(host->topmostWindow(), nullptr);
  EXPECT_TRUE(log().contains("test.html not found in the app bundle"));
}

// ---- Wait alert ----

TEST_F(HostViewTest, WaitAlertHasNoButtonsAndASpinningIndicator) {
  host->showAlertWait();
  auto alert = host->currentWaitAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_TRUE(alert->isVisible());
  EXPECT_EQ(alert->title(), "正在获取登录数据,请稍后...");
  // The message is absent altogether, which is not the same as an empty string.
  EXPECT_FALSE(alert->message().has_value());
  // Without buttons the user cannot dismiss the alert, so it stays up until hideAlert is called.
  EXPECT_TRUE(alert->buttonTitles().empty());
  ASSERT_EQ(alert->subviews().size(), 1u);
  auto indicator = std::dynamic_pointer_cast<platform::ActivityIndicatorView>(alert->subviews()[0]);
  ASSERT_NE(indicator, nullptr);
  EXPECT_EQ(indicator->style(), platform::ActivityIndicatorView::kStyleWhite);
  EXPECT_TRUE(indicator->isAnimating());
  Rect f = alert->frame();
  // The centre is measured inside the alert, so only its width and height count, not its position.
  // An alert of 280 by 100 would put the indicator at 140 - 15 = 125 and 50 + 10 = 60.
  EXPECT_EQ(indicator->center(), (platform::Point{f.width * 0.5 - 15, f.height * 0.5 + 10}));

  host->hideAlert();
  EXPECT_FALSE(alert->isVisible());
  EXPECT_EQ(host->currentWaitAlert(), nullptr);
  EXPECT_TRUE(platform::visibleAlerts().empty());
}

TEST_F(HostViewTest, SecondWaitAlertKeepsTheOneUpSoHideAlertClearsTheScreen) {
  host->showAlertWait();
  auto first = host->currentWaitAlert();
  host->showAlertWait();
  // The second call must keep the first alert. Were it replaced, the host view would lose its hold
  // on the first one and hideAlert would leave it on screen.
  EXPECT_EQ(host->currentWaitAlert(), first);
  EXPECT_EQ(platform::visibleAlerts().size(), 1u);
  host->hideAlert();
  EXPECT_TRUE(platform::visibleAlerts().empty());
  // After it is gone a new one can be shown.
  host->showAlertWait();
  // The test still holds the first alert, so a new one cannot reuse its address and the comparison
  // is meaningful.
  EXPECT_NE(host->currentWaitAlert(), first);
  EXPECT_EQ(platform::visibleAlerts().size(), 1u);
}

TEST_F(HostViewTest, HideAlertWithoutAlertDoesNothing) {
  // An alert the host view did not open; hideAlert must leave it up.
  auto other = platform::AlertView::create("x", "y", {}, "OK");
  other->show();
  host->hideAlert();
  EXPECT_TRUE(other->isVisible());
}

// ---- Amount field ----

class AmountMirrorTest : public HostViewTest {
 protected:
  void SetUp() override {
    HostViewTest::SetUp();
    order = std::make_shared<KeloOrderInfo>();
    // The test and the host view share this order object, so what the delegate writes can be read
    // back through the test's own pointer.
    host->setKeloOrderInfo(order);
    field = std::make_shared<platform::TextField>();
    // The field asks its delegate before a change goes in, and that is where the host view works
    // out the new text and copies it to the order.
    field->setDelegate(host);
  }
  std::shared_ptr<KeloOrderInfo> order;
  std::shared_ptr<platform::TextField> field;
};

TEST_F(AmountMirrorTest, TypingAndDeletingMirrorTheText) {
  field->typeText("5");
  EXPECT_EQ(order->amount(), "5");
  // Replaces one unit at position 0 with nothing, which turns "5" into an empty text; the order
  // follows to empty as well.
  EXPECT_TRUE(field->replaceCharacters(0, 1, ""));
  EXPECT_EQ(order->amount(), "");
  EXPECT_EQ(field->text(), "");
}

TEST_F(AmountMirrorTest, RangesCountUtf16UnitsAndNothingIsFiltered) {
  struct Case {
    std::string before;
    std::size_t location, length;
    std::string replacement, after;
  };
  // In the first row position 2 of "12.5" is the point, and removing one unit there leaves "125".
  // In the third the emoji fills units 0 and 1 and the digit unit 2, so 3 is the end of the text
  // and "2" is appended. The last row shows that letters are accepted too.
  const std::vector<Case> cases = {
      {"12.5", 2, 1, "", "125"},
      {"金额", 1, 1, "币", "金币"},
      {"😀1", 3, 0, "2", "😀12"},  // the emoji is two UTF-16 units
      {"😀1", 0, 2, "", "1"},
      {"1", 0, 0, "abc", "abc1"},
  };
  for (const auto& c : cases) {
    field->setText(c.before);
    // Calls the delegate directly, so the amount has to be built from the text set above, the
    // range and the replacement.
    EXPECT_TRUE(host->textFieldShouldChangeCharacters(*field, c.location, c.length, c.replacement)) << c.before;
    EXPECT_EQ(order->amount(), c.after) << c.before;
  }
}

TEST_F(AmountMirrorTest, WithoutAnOrderTheChangeIsStillAccepted) {
  // With no order there is nowhere to copy the amount, but the delegate must still allow the edit
  // or the user could not type.
  host->setKeloOrderInfo(nullptr);
  field->typeText("7");
  EXPECT_EQ(field->text(), "7");
}

TEST_F(AmountMirrorTest, ReturnKeyDismissesTheKeyboard) {
  // Focus is given first, otherwise the last check would hold even if the return key did nothing.
  field->becomeFirstResponder();
  EXPECT_TRUE(host->textFieldShouldReturn(*field));
  EXPECT_FALSE(field->isFirstResponder());
}

}  // namespace
}  // namespace kelo
