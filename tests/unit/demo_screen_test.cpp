// The demo game's screen: its widgets, the amount filter, the orders it hands
// to the SDK, the delegate's log lines and the rotation answers.
#include <gtest/gtest.h>

#include "demo/ViewController.h"
#include "platform/application.h"
#include "sdk/facade/KeloSDKCore.h"
#include "sdk/facade/RootView.h"
#include "sdk/host/KeloSDKView.h"
#include "tests/support/HeadlessFixture.h"
#include "tests/support/TestSettings.h"

namespace kelo {
namespace {

// Shows the demo screen in a window without a display and drives it through its own widgets. The
// results are read from the SDK singleton, the log and the recorded transport requests.
class DemoScreenTest : public testing::HeadlessFixture {
 protected:
  void SetUp() override {
    HeadlessFixture::SetUp();
    // The settings go in before the screen is shown, because showing it sets up the SDK.
    settings_.install();
    // The window is landscape, 480 by 320, and the SDK view is later expected to have exactly this
    // frame.
    window_ = std::make_shared<platform::Window>(platform::Rect{0, 0, 480, 320});
    // What a backend's attach hands the game, over the screen's own view here.
    screen_ = std::make_shared<demo::ViewController>(
        [](const std::shared_ptr<platform::View>& view) { return std::make_shared<RootView>(view); });
    // The screen has to be in a visible window before the queue is drained, so that the tests
    // start with the widgets built and the SDK set up.
    window_->setRootViewController(screen_);
    window_->makeKeyAndVisible();
    runUntilIdle();
  }

  // The order the SDK holds after tapping "点击支付".
  std::shared_ptr<KeloOrderInfo> pay() {
    // The button's action is sent directly, without a touch. Work it queues has to run before the
    // order is read, hence the wait in between.
    screen_->payButton()->sendActionsForControlEvents();
    runUntilIdle();
    return KeloSDKCore::getInstance().keloSDKView()->keloOrderInfo();
  }

  // Members are destroyed in reverse order, so these settings outlive the window and the screen
  // declared after them.
  test::TestSettings settings_;
  std::shared_ptr<platform::Window> window_;
  std::shared_ptr<demo::ViewController> screen_;
};

TEST_F(DemoScreenTest, BuildsTheFieldAndThreeButtonsAndSetsTheSdkUp) {
  auto field = screen_->amountField();
  EXPECT_EQ(field->frame(), (platform::Rect{50, 50, 200, 50}));
  EXPECT_EQ(field->placeholder(), "输入金额");
  EXPECT_TRUE(field->text().empty());  // what typing into it does: the cases below
  struct Expected {
    std::shared_ptr<platform::Button> button;
    const char* title;
    platform::Rect frame;
  } buttons[] = {{screen_->payButton(), "点击支付", {50, 120, 200, 50}},
                 {screen_->loginButton(), "点击登录", {50, 185, 200, 50}},
                 {screen_->userCenterButton(), "用户中心", {50, 250, 200, 50}}};
  const auto& subviews = screen_->view()->subviews();
  // This guards the indexing below, which reaches subviews[3]. More views may follow the four, so
  // the count is a lower bound.
  ASSERT_GE(subviews.size(), 4u);
  EXPECT_EQ(subviews[0], field);
  // The field is subview 0, so button i is found at i + 1; the order of the array is the order on
  // the screen.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(subviews[i + 1], buttons[i].button);
    EXPECT_EQ(buttons[i].button->title(), buttons[i].title);
    EXPECT_EQ(buttons[i].button->frame(), buttons[i].frame);
    EXPECT_EQ(buttons[i].button->backgroundImage(), "ButtonType2_normal");
    EXPECT_EQ(buttons[i].button->titleColor(), platform::Color::black());
  }
  auto& sdk = KeloSDKCore::getInstance();
  EXPECT_EQ(sdk.rootView(), screen_->view());
  // The SDK hands out its delegate as a pointer to the interface, so it is cast back before the
  // comparison with the screen.
  EXPECT_EQ(std::dynamic_pointer_cast<demo::ViewController>(sdk.delegate()), screen_);
  EXPECT_EQ(sdk.keloSDKView()->frame(), (platform::Rect{0, 0, 480, 320}));  // landscape flag clear
}

// One way of editing the amount field and the amount the order must then carry. The name becomes
// part of the test's name, so it may hold just letters, digits and underscores and must be unique.
struct TypingCase {
  const char* name;
  std::function<void(platform::TextField&)> type;
  std::string amount;
};

// DemoScreenTest takes no parameter, so the interface is added here to run the same fixture once
// for each TypingCase.
class DemoAmountTest : public DemoScreenTest, public ::testing::WithParamInterface<TypingCase> {};

TEST_P(DemoAmountTest, ThePayPageGetsWhatTheFieldHoldsAndTheOtherDefaults) {
  GetParam().type(*screen_->amountField());
  auto order = pay();
  ASSERT_TRUE(order);
  EXPECT_NE(order, screen_->keloOrderInfo());  // a fresh order; only the amount is copied
  // An untouched field and a cleared one both look empty but differ here: the first leaves the
  // default "0.01", the second sends "". Letters pass through as typed, so the field does not
  // enforce a number.
  EXPECT_EQ(order->amount(), GetParam().amount);
  EXPECT_EQ(order->desc(), std::string(KeloOrderInfo::kDefaultDesc));
  EXPECT_EQ(order->player(), "");
  EXPECT_EQ(order->notifyurl(), "http://");
  EXPECT_EQ(order->count(), "1");
  EXPECT_EQ(order->server(), "");
  EXPECT_EQ(order->code(), "123456");
  EXPECT_EQ(order->ext(), "a=112&b=2323");
}

INSTANTIATE_TEST_SUITE_P(
    Typing, DemoAmountTest,
    ::testing::Values(TypingCase{"untouched", [](platform::TextField&) {}, "0.01"},
                      TypingCase{"typed_123", [](platform::TextField& f) { f.typeText("123"); }, "123"},
                      TypingCase{"cleared",
                                 [](platform::TextField& f) {
                                   f.typeText("123");
                                   f.clearText();
                                 },
                                 ""},
                      TypingCase{"letters", [](platform::TextField& f) { f.typeText("ab中"); }, "ab中"},
                      TypingCase{"deleted_last",
                                 [](platform::TextField& f) {
                                   f.typeText("45");
                                   // Replaces one character at index 1 with nothing, as a
                                   // backspace would, which turns "45" into "4".
                                   f.replaceCharacters(1, 1, "");
                                 },
                                 "4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DemoScreenTest, TheFilterLogsTheNewTextAndTheFormattedText) {
  screen_->amountField()->typeText("5");
  EXPECT_TRUE(log().contains("pString: 5"));
  // The expected text reads as the typed "5" directly followed by "0.010000"; it is not the sum of
  // the two.
  EXPECT_TRUE(log().contains("textField: 50.010000"));
}

TEST_F(DemoScreenTest, ReturnKeyHidesTheKeyboard) {
  auto field = screen_->amountField();
  // The field needs the focus first; otherwise the check at the end would hold even if the return
  // key did nothing.
  field->becomeFirstResponder();
  field->pressReturn();
  EXPECT_FALSE(field->isFirstResponder());
}

TEST_F(DemoScreenTest, RotationAnswersAllowOnlyLandscape) {
  // 3 and 4 are the two landscape values; the loop also tries the portrait values and, with 0 and
  // 5, numbers on either side of the range.
  for (int orientation = 0; orientation <= 5; ++orientation) {
    EXPECT_EQ(screen_->shouldAutorotateToInterfaceOrientation(orientation), orientation == 3 || orientation == 4)
        << orientation;
  }
  EXPECT_TRUE(screen_->shouldAutorotate());
}

TEST_F(DemoScreenTest, LoginCallbackLogsTheUserButNeverTheToken) {
  screen_->loginCallback(KeloNotification{"userInfo", R"({"username":"ann","access_token":"tok-9f"})"});
  // A notification without user info must be survived as well, and it logs the name as "(null)".
  screen_->loginCallback(KeloNotification{"userInfo", std::nullopt});
  const auto& lines = log().lines();
  // Finds the first callback's heading; the line right after it must carry the name. Both
  // iterators are checked against the end before they are dereferenced.
  auto first = std::find(lines.begin(), lines.end(), "登录成功回调");
  ASSERT_NE(first, lines.end());
  ASSERT_NE(first + 1, lines.end());
  EXPECT_EQ(*(first + 1), "username = ann");
  EXPECT_TRUE(log().contains("username = (null)"));
  // The whole log is searched, not just the callback's own lines, so the token may not slip out
  // through another message either.
  for (const auto& line : lines) EXPECT_EQ(line.find("tok-9f"), std::string::npos) << line;
}

TEST_F(DemoScreenTest, CloseCallbacksLogTheirLines) {
  screen_->closeLoginViewCallback();
  screen_->closePayViewCallback();
  screen_->closeUserCenterCallback();
  EXPECT_TRUE(log().contains("关闭登录窗口回调"));
  EXPECT_TRUE(log().contains("关闭支付窗口回调"));
  EXPECT_TRUE(log().contains("关闭用户中心回调"));
}

TEST_F(DemoScreenTest, SecondLoginStacksASecondPage) {
  screen_->loginButton()->sendActionsForControlEvents();
  // Both taps come before the queue is drained, so the second page is requested while the first
  // one's download is still pending.
  screen_->loginButton()->sendActionsForControlEvents();
  runUntilIdle();
  auto host = KeloSDKCore::getInstance().keloSDKView();
  ASSERT_EQ(host->superview(), screen_->view().get());
  // The last subview is drawn on top, so the SDK view must cover the demo's own widgets.
  EXPECT_EQ(screen_->view()->subviews().back(), host);
  // Both pages asked for the missing package; only one download runs.
  EXPECT_EQ(transport().matching("/template/cache.php?name=default").size(), 1u);
}

}  // namespace
}  // namespace kelo
