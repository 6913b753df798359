// The view tree, layer transitions, alerts and text input on the headless backend.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/alert_view.h"
#include "platform/application.h"
#include "platform/controls.h"
#include "platform/view.h"
#include "tests/support/HeadlessFixture.h"

namespace {

using platform::View;

// Drives views, controllers, transitions, alerts and text fields through their public calls and
// records what their delegates hear. The run loop and its clock belong to the fixture, so deferred
// work happens when a test calls runUntilIdle() or advance(), without real waiting. Several tests
// hold a weak pointer to find out who keeps an object alive. The text tests build on the same
// fixture and add a field with a recording delegate.
class ViewTree : public kelo::testing::HeadlessFixture {};

// Returns the subviews from back to front as plain pointers, so a comparison checks identity and
// order at once. The pointers are good while the views live.
std::vector<View*> children(const View& v) {
  std::vector<View*> out;
  for (const auto& c : v.subviews()) out.push_back(c.get());
  return out;
}

TEST_F(ViewTree, AddSubviewStacksAndBringsAnExistingChildToTheFront) {
  auto root = std::make_shared<View>();
  auto a = std::make_shared<View>(), b = std::make_shared<View>(), c = std::make_shared<View>();
  root->addSubview(a);
  root->addSubview(b);
  root->addSubview(c);
  EXPECT_EQ(children(*root), (std::vector<View*>{a.get(), b.get(), c.get()}));

  root->addSubview(a);  // already a child: moves to the front, no duplicate
  EXPECT_EQ(children(*root), (std::vector<View*>{b.get(), c.get(), a.get()}));
  EXPECT_EQ(a->superview(), root.get());
}

TEST_F(ViewTree, AddSubviewTakesTheViewFromItsOldSuperview) {
  auto first = std::make_shared<View>(), second = std::make_shared<View>();
  auto child = std::make_shared<View>();
  first->addSubview(child);
  second->addSubview(child);
  // A view has one superview at a time, so adding it elsewhere must also take it off the old list.
  EXPECT_TRUE(first->subviews().empty());
  EXPECT_EQ(children(*second), std::vector<View*>{child.get()});
  EXPECT_EQ(child->superview(), second.get());
}

TEST_F(ViewTree, RemoveFromSuperviewReleasesAViewHeldOnlyByItsParent) {
  auto root = std::make_shared<View>();
  std::weak_ptr<View> weak;
  {
    auto child = std::make_shared<View>();
    weak = child;
    root->addSubview(child);
  }
  ASSERT_FALSE(weak.expired());
  // The temporary from lock() keeps the view alive during the call. It ends with the statement, so
  // the view can be gone on the next line.
  weak.lock()->removeFromSuperview();
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(root->subviews().empty());
}

TEST_F(ViewTree, RefusesCyclesAndSelf) {
  auto root = std::make_shared<View>(), child = std::make_shared<View>();
  root->addSubview(child);
  // Parents share ownership of their children, so a cycle would keep both views alive for good.
  // The call is ignored and the tree stays as it was.
  child->addSubview(root);
  child->addSubview(child);
  EXPECT_EQ(root->superview(), nullptr);
  EXPECT_TRUE(child->subviews().empty());
}

TEST_F(ViewTree, ChildOutlivingItsParentHasNoSuperview) {
  auto child = std::make_shared<View>();
  {
    auto root = std::make_shared<View>();
    root->addSubview(child);
  }
  // superview() hands out a plain pointer, so a parent must clear it in its children when it goes,
  // or it would point to a destroyed view.
  EXPECT_EQ(child->superview(), nullptr);
  child->removeFromSuperview();  // nothing to do, no crash
}

class Controller : public platform::ViewController {
 public:
  int loads = 0;
  void viewDidLoad() override { ++loads; }
};

TEST_F(ViewTree, ResponderChainGoesThroughTheControllerThenTheSuperview) {
  auto window = std::make_shared<platform::Window>(platform::Rect{0, 0, 480, 320});
  auto controller = std::make_shared<Controller>();
  window->setRootViewController(controller);
  auto content = controller->view();
  EXPECT_EQ(controller->loads, 1);
  // Asking for the view again returns the loaded one and does not call viewDidLoad() a second
  // time.
  controller->view();
  EXPECT_EQ(controller->loads, 1);
  // As root view it takes the size of the window.
  EXPECT_EQ(content->frame(), (platform::Rect{0, 0, 480, 320}));

  auto button = std::make_shared<platform::Button>();
  content->addSubview(button);
  EXPECT_EQ(button->nextResponder(), content.get());
  // A controller's own view passes events to the controller first; an ordinary view such as the
  // button passes them straight to its superview.
  EXPECT_EQ(content->nextResponder(), controller.get());
  EXPECT_EQ(controller->nextResponder(), window.get());

  window->makeKeyAndVisible();
  EXPECT_EQ(platform::Application::getInstance().keyWindow(), window);
}

class StopRecorder : public platform::TransitionDelegate {
 public:
  std::vector<std::pair<std::string, double>> stops;
  void animationDidStop(const platform::Transition& t, bool finished) override {
    // Adds " (cut)" to the name of a transition that did not finish, so a match on the bare name
    // also shows that it ran to its end.
    stops.emplace_back(t.valueForKey("name").value_or("?") + (finished ? "" : " (cut)"), platform::runLoop().now());
  }
};

TEST_F(ViewTree, TransitionsEndOnTheVirtualClockAfterTheirDuration) {
  auto view = std::make_shared<View>();
  auto recorder = std::make_shared<StopRecorder>();
  double start = loop().now();
  for (auto [name, seconds] : {std::pair{"slow", 0.5}, std::pair{"fast", 0.3}}) {
    auto t = std::make_shared<platform::Transition>();
    t->duration = seconds;
    t->type = platform::kTransitionMoveIn;
    t->subtype = platform::kTransitionFromRight;
    t->delegate = recorder;
    // The value comes first and the key second.
    t->setValue(name, "name");
    view->layer().addAnimation(t, "transition");
  }
  // Both transitions were added under the same key, and both are expected to stay.
  EXPECT_EQ(view->layer().animations().size(), 2u);
  // At 0.29 s neither is due; 0.01 s more ends the 0.3 s one, although it was added second.
  advance(0.29);
  EXPECT_TRUE(recorder->stops.empty());
  advance(0.01);
  ASSERT_EQ(recorder->stops.size(), 1u);
  EXPECT_EQ(recorder->stops[0].first, "fast");
  EXPECT_DOUBLE_EQ(recorder->stops[0].second, start + 0.3);
  // Goes to 1.3 s in one step, yet the slow one must report start + 0.5: the clock has to stop at
  // each due time and not jump to the end.
  advance(1);
  ASSERT_EQ(recorder->stops.size(), 2u);
  EXPECT_EQ(recorder->stops[1].first, "slow");
  EXPECT_DOUBLE_EQ(recorder->stops[1].second, start + 0.5);
}

class AlertRecorder : public platform::AlertViewDelegate {
 public:
  std::vector<int> clicks;
  bool visibleDuringClick = false;
  void alertViewClickedButton(platform::AlertView& alert, int index) override {
    clicks.push_back(index);
    // Noted inside the callback, because by the time the test can look the alert is gone.
    visibleDuringClick = alert.isVisible();
  }
};

TEST_F(ViewTree, AlertKeepsItselfAliveWhileVisibleAndReportsTheButton) {
  auto delegate = std::make_shared<AlertRecorder>();
  std::weak_ptr<platform::AlertView> weak;
  {
    // The cancel title takes index 0 and the others follow, so "确定" is button 1.
    auto alert = platform::AlertView::create("标题", "正在加载", delegate, "取消", {"确定"});
    EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"取消", "确定"}));
    alert->show();
    weak = alert;
  }
  platform::clearShownAlerts();  // only the visible list holds it now
  ASSERT_FALSE(weak.expired());
  ASSERT_EQ(platform::visibleAlerts().size(), 1u);

  // With two buttons, index 5 is out of range: the delegate hears nothing and the alert stays up.
  weak.lock()->clickButton(5);  // no such button
  EXPECT_TRUE(delegate->clicks.empty());
  weak.lock()->clickButton(1);
  EXPECT_EQ(delegate->clicks, std::vector<int>{1});
  // The delegate is told first and the alert leaves the visible list afterwards, which drops the
  // last reference to it.
  EXPECT_TRUE(delegate->visibleDuringClick);
  EXPECT_TRUE(platform::visibleAlerts().empty());
  EXPECT_TRUE(weak.expired());
}

TEST_F(ViewTree, ShownAlertsRemembersDismissedOnesInOrder) {
  // An alert may have neither a title, a delegate nor a button; it can still be dismissed from
  // code.
  auto first = platform::AlertView::create(std::nullopt, "one", {}, std::nullopt);
  auto second = platform::AlertView::create(std::nullopt, "two", {}, "OK");
  first->show();
  second->show();
  first->dismissWithClickedButtonIndex(0, false);
  // The shown list keeps dismissed alerts, the visible list does not. The count relies on the
  // shown list being empty when the test starts.
  ASSERT_EQ(platform::shownAlerts().size(), 2u);
  EXPECT_EQ(platform::shownAlerts()[0]->message(), "one");
  ASSERT_EQ(platform::visibleAlerts().size(), 1u);
  EXPECT_EQ(platform::visibleAlerts()[0], second);
}

TEST_F(ViewTree, ActivityIndicatorCenterIsTheFrameCentre) {
  platform::ActivityIndicatorView spinner(platform::ActivityIndicatorView::kStyleWhiteLarge);
  spinner.setCenter({140, 50});
  EXPECT_EQ(spinner.center(), (platform::Point{140, 50}));
  // Setting the centre moves the frame and keeps its size, so x plus half the width gives the
  // centre again.
  EXPECT_DOUBLE_EQ(spinner.frame().x + spinner.frame().width / 2, 140);
}

TEST_F(ViewTree, SubviewsFollowTheirSuperviewsSizeAsTheirMaskSays) {
  using namespace platform;
  struct Case {
    const char* name;
    unsigned mask;
    Rect after;  // the child's frame once its 400x300 parent is 600x200
  } cases[] = {
      {"fixed", kAutoresizingNone, {10, 20, 100, 50}},
      {"flexible size", kAutoresizingFlexibleSize, {10, 20, 300, 0}},
      {"pinned right and bottom", kAutoresizingFlexibleLeftMargin | kAutoresizingFlexibleTopMargin, {210, -80, 100, 50}},
      {"centred", kAutoresizingFlexibleLeftMargin | kAutoresizingFlexibleRightMargin, {110, 20, 100, 50}},
      {"width and right margin share", kAutoresizingFlexibleWidth | kAutoresizingFlexibleRightMargin,
       {10, 20, 200, 50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parent = std::make_shared<View>(Rect{0, 0, 400, 300});
    auto child = std::make_shared<View>(Rect{10, 20, 100, 50});
    child->setAutoresizingMask(c.mask);
    parent->addSubview(child);
    // The width grows by 200 and the height shrinks by 100, and the parts named in the mask take
    // the change. Flexible size gives width 100 + 200 = 300 and height 50 - 100, held at 0. A
    // flexible left margin moves x from 10 to 210. Two flexible parts in one direction share
    // equally: the centred child moves by 100 to 110, and width with right margin gives 100 + 100
    // = 200. The child must be added before this call to be resized.
    parent->setFrame({0, 0, 600, 200});
    EXPECT_EQ(child->frame(), c.after);
  }
  // Down the tree: a flexible grandchild follows its flexible parent.
  auto root = std::make_shared<View>(Rect{0, 0, 400, 300});
  auto host = std::make_shared<View>(Rect{0, 0, 400, 300});
  auto page = std::make_shared<View>(Rect{0, 0, 400, 300});
  host->setAutoresizingMask(kAutoresizingFlexibleSize);
  page->setAutoresizingMask(kAutoresizingFlexibleSize);
  host->addSubview(page);
  root->addSubview(host);
  // Adds 500 to the width and 300 to the height. The host takes this change and hands it on to the
  // page, so both end at 900x600.
  root->setFrame({0, 0, 900, 600});
  EXPECT_EQ(page->frame(), (Rect{0, 0, 900, 600}));
  // Moving without a new size changes no subview.
  root->setFrame({5, 5, 900, 600});
  EXPECT_EQ(host->frame(), (Rect{0, 0, 900, 600}));
}

TEST_F(ViewTree, AViewIsDrawnOnTheNextTurnOnlyWhenItAndItsSuperviewsShow) {
  auto parent = std::make_shared<View>(platform::Rect{0, 0, 100, 100});
  auto child = std::make_shared<View>(platform::Rect{0, 0, 10, 10});
  parent->addSubview(child);
  int drawn = 0;
  child->whenDrawn([&] { ++drawn; });
  EXPECT_EQ(drawn, 0);  // never at once
  runUntilIdle();
  EXPECT_EQ(drawn, 1);
  // Hiding the parent is enough to hold back the child's callback, though the child itself is not
  // hidden.
  parent->setHidden(true);
  child->whenDrawn([&] { ++drawn; });
  runUntilIdle();
  EXPECT_EQ(drawn, 1);
  child->whenDrawn([&] { ++drawn; });
  child.reset();
  // The parent shares ownership of the child, so both references have to go before the child is
  // destroyed.
  parent.reset();
  runUntilIdle();  // a view gone first never calls
  EXPECT_EQ(drawn, 1);
}

TEST_F(ViewTree, AlertsCaptureInputAndTellWhenTheyAreDismissed) {
  int dismissed = 0;
  // The handler is set for the whole platform and holds a reference to a local, so the test must
  // clear it before it returns.
  platform::setAlertDismissedHandler([&] { ++dismissed; });
  auto alert = platform::AlertView::create("t", "m", {}, "OK");
  EXPECT_TRUE(alert->capturesInput());
  alert->show();
  // Turning the loop here shows that showing an alert does not call the handler.
  runUntilIdle();
  EXPECT_EQ(dismissed, 0);
  alert->clickButton(0);
  EXPECT_EQ(dismissed, 0);  // told on the run loop, after the alert has gone
  runUntilIdle();
  EXPECT_EQ(dismissed, 1);
  platform::setAlertDismissedHandler(nullptr);
}

// ---- Text input ----------------------------------------------------------------

class RangeRecorder : public platform::TextFieldDelegate {
 public:
  struct Call {
    // Both count UTF-16 units as in NSRange, not bytes or characters.
    std::size_t location, length;
    std::string replacement;
  };
  std::vector<Call> calls;
  std::size_t maxUnits = 100;  // refuse changes beyond this many UTF-16 units
  int returns = 0;
  bool textFieldShouldChangeCharacters(platform::TextField& /*field*/, std::size_t location, std::size_t length,
                                       const std::string& replacement) override {
    calls.push_back({location, length, replacement});
    // Counts each change as one unit at its location. With a limit of 3, locations 0, 1 and 2 pass
    // and location 3 is refused, since 3 + 1 is more than 3.
    return location + 1 <= maxUnits;
  }
  bool textFieldShouldReturn(platform::TextField&) override {
    ++returns;
    return true;
  }
};

class TextInput : public ViewTree {
 protected:
  std::shared_ptr<platform::TextField> field = std::make_shared<platform::TextField>();
  std::shared_ptr<RangeRecorder> delegate = std::make_shared<RangeRecorder>();
  void SetUp() override {
    // This override replaces the base version, so the headless setup has to be called by hand,
    // before the test uses the field.
    ViewTree::SetUp();
    field->setDelegate(delegate);
  }
};

TEST_F(TextInput, TypingChineseAsksWithUtf16Locations) {
  field->typeText("凯乐a😀b");
  EXPECT_EQ(field->text(), "凯乐a😀b");
  // The delegate is asked once for each character typed, so the emoji makes one call and not two.
  ASSERT_EQ(delegate->calls.size(), 5u);
  std::vector<std::size_t> locations;
  for (const auto& c : delegate->calls) locations.push_back(c.location);
  // The emoji takes two UTF-16 units.
  EXPECT_EQ(locations, (std::vector<std::size_t>{0, 1, 2, 3, 5}));
  EXPECT_EQ(delegate->calls[3].replacement, "😀");
}

// Ranges count UTF-16 units and must lie within the text without cutting a character in two. In
// "凯乐游戏" the range 1,2 covers "乐游"; location 4 with length 0 is the end and appends. A refused
// range returns false and leaves the text alone.
TEST_F(TextInput, ReplaceCharactersUsesUtf16Ranges) {
  struct Case {
    const char* start;
    std::size_t location, length;
    const char* replacement;
    bool applied;
    const char* result;
  };
  const Case cases[] = {
      {"凯乐游戏", 1, 2, "x", true, "凯x戏"},
      {"凯乐游戏", 4, 0, "!", true, "凯乐游戏!"},
      {"凯乐游戏", 0, 4, "", true, ""},
      {"a😀b", 1, 2, "", true, "ab"},
      {"a😀b", 2, 1, "", false, "a😀b"},  // would split the emoji
      {"凯乐", 3, 0, "x", false, "凯乐"},   // past the end
      {"凯乐", 1, 5, "x", false, "凯乐"},   // too long
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + std::to_string(c.location) + "," + std::to_string(c.length));
    field->setText(c.start);
    EXPECT_EQ(field->replaceCharacters(c.location, c.length, c.replacement), c.applied);
    EXPECT_EQ(field->text(), c.result);
  }
}

TEST_F(TextInput, RefusedChangesLeaveTheTextAndReturnAsksTheDelegate) {
  delegate->maxUnits = 3;
  field->typeText("12345");
  EXPECT_EQ(field->text(), "123");
  // A refused character does not stop the typing: "4" and "5" are both asked for at location 3, as
  // the text no longer grows.
  EXPECT_EQ(delegate->calls.size(), 5u);
  field->clearText();
  EXPECT_EQ(field->text(), "");
  field->pressReturn();
  EXPECT_EQ(delegate->returns, 1);
}

}  // namespace
