// The headless backend itself: virtual clock, scriptable web view, fake transport.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/backend.h"
#include "platform/url_connection.h"
#include "platform/web_view.h"
#include "tests/support/HeadlessFixture.h"

namespace {

namespace headless = platform::headless;

// Fills in only the URL and leaves the other fields at their defaults; a test that needs more
// changes the result, as the POST case does with method.
platform::URLRequest get(const std::string& url) {
  platform::URLRequest request;
  request.url = url;
  return request;
}

// Adds nothing to the shared fixture but a suite name of its own; HeadlessWeb builds on it for
// tests that need a web view.
class Headless : public kelo::testing::HeadlessFixture {};

TEST_F(Headless, TimersFireInTimeOrderWithPostedTasksBetween) {
  std::vector<std::string> order;
  auto& rl = platform::runLoop();
  double start = rl.now();
  rl.addTimer(2, [&] { order.push_back("t2"); });
  rl.addTimer(1, [&] {
    order.push_back("t1");
    // Posted from inside a timer, this runs before "t1 second" although that timer is already due,
    // so the loop must drain posted tasks between two timers of the same time.
    rl.post([&] { order.push_back("posted by t1"); });
    // The delay counts from the virtual time at which t1 runs, so this is due at start + 1.5 and
    // lands ahead of t2 at start + 2.
    rl.addTimer(0.5, [&] { order.push_back("t1.5"); });
  });
  rl.addTimer(1, [&] { order.push_back("t1 second"); });  // same time: order of adding
  // Due between t1 and t1.5, well inside the time advanced below, so a cancel that did not work
  // would show up in the recorded order.
  auto cancelled = rl.addTimer(1.2, [&] { order.push_back("cancelled"); });
  rl.cancelTimer(cancelled);
  rl.post([&] { order.push_back("posted"); });

  EXPECT_TRUE(order.empty());  // nothing runs until the loop turns
  // Stops just short of the first timer at 1, so only the posted task may run.
  advance(0.999);
  EXPECT_EQ(order, std::vector<std::string>{"posted"});
  advance(5);
  EXPECT_EQ(order, (std::vector<std::string>{"posted", "t1", "posted by t1", "t1 second", "t1.5", "t2"}));
  // The two advances add up, 0.999 + 5, and the clock ends there rather than at the last timer's
  // due time.
  EXPECT_DOUBLE_EQ(rl.now(), start + 5.999);
  EXPECT_EQ(loop().pendingTimers(), 0u);
}

TEST_F(Headless, ClockSeesTheDueTimeInsideATimer) {
  loop().setNow(1000);
  double seen = 0;
  // Reads the clock from inside the callback: with the start at 1000 it must see 1003, its own due
  // time, and not 1010, where advance() ends.
  platform::runLoop().addTimer(3, [&] { seen = platform::runLoop().now(); });
  advance(10);
  EXPECT_DOUBLE_EQ(seen, 1003);
  EXPECT_DOUBLE_EQ(loop().now(), 1010);
}

TEST_F(Headless, RunUntilIdleStopsARunawayLoop) {
  // Captured by reference so that the function can name itself. Each run queues another, so the
  // queue never empties and runUntilIdle() can only end by throwing.
  std::function<void()> again = [&] { platform::runLoop().post(again); };
  platform::runLoop().post(again);
  EXPECT_THROW(runUntilIdle(), std::runtime_error);
}

// Logs delegate callbacks as short strings so that a test can compare their order in one check. It
// also acts as the policy: kelo: URLs are refused and other URLs are allowed.
class NavigationRecorder : public platform::WebViewDelegate {
 public:
  std::vector<std::string> events;
  platform::NavigationSource lastSource;
  std::string lastURL;
  // Kept apart from events because each message is checked together with the frame that sent it.
  std::vector<std::pair<std::string, platform::NavigationSource>> messages;
  bool webViewShouldStartLoad(platform::WebView& wv, const platform::URLRequest& request,
                              platform::NavigationType /*type*/) override {
    // Copied while the decision is being made, so a test can still inspect it after the call; each
    // new decision overwrites it.
    lastSource = wv.navigationSource();
    lastURL = request.url;
    bool allow = request.url.rfind("kelo:", 0) != 0;
    events.push_back((allow ? "allow " : "refuse ") + request.url);
    return allow;
  }
  void webViewDidFinishLoad(platform::WebView& wv) override { events.push_back("finish " + wv.currentURL()); }
  void webViewDidFailLoad(platform::WebView&, const platform::Error& e) override {
    events.push_back("fail " + e.localizedDescription);
  }
  void webViewRunJavaScriptAlert(platform::WebView&, const std::string& message) override {
    events.push_back("alert " + message);
  }
  void webViewDidReceiveMessage(platform::WebView&, const std::string& message,
                                const platform::NavigationSource& sender) override {
    messages.emplace_back(message, sender);
  }
};

class HeadlessWeb : public Headless {
 protected:
  std::shared_ptr<platform::WebView> web = std::make_shared<platform::WebView>();
  std::shared_ptr<NavigationRecorder> delegate = std::make_shared<NavigationRecorder>();
  void SetUp() override {
    // Must come before the new view is made. The view from the member initialiser was built before
    // any set-up ran and is replaced here, so the delegate goes on the new one only.
    Headless::SetUp();
    web = std::make_shared<platform::WebView>();  // made on the headless backend
    web->setDelegate(delegate);
  }
};

TEST_F(HeadlessWeb, LoadIsDecidedOnTheRunLoopAndWaitsForTheTest) {
  web->loadRequest(get("file:///docs/default/index.html"));
  // The request is recorded at once, even though the delegate has not been asked yet.
  ASSERT_EQ(headless::loads(*web).size(), 1u);
  EXPECT_TRUE(delegate->events.empty());  // decided asynchronously
  EXPECT_FALSE(headless::isLoading(*web));
  runUntilIdle();
  EXPECT_EQ(delegate->events, std::vector<std::string>{"allow file:///docs/default/index.html"});
  // Allowing a load only starts it: an idle loop does not complete it, and the test has to call
  // finishLoad() or failLoad().
  EXPECT_TRUE(headless::isLoading(*web));
  EXPECT_EQ(web->currentURL(), "file:///docs/default/index.html");

  headless::finishLoad(*web);
  EXPECT_EQ(delegate->events.back(), "finish file:///docs/default/index.html");
  EXPECT_THROW(headless::finishLoad(*web), std::logic_error);  // nothing pending any more
}

TEST_F(HeadlessWeb, PageNavigationsAreDecidedAtOnceWithTheirSource) {
  web->loadRequest(get("file:///docs/a.html"));
  runUntilIdle();
  EXPECT_TRUE(delegate->lastSource.fromApp);
  headless::finishLoad(*web);

  // Returns the delegate's answer directly, with no turn of the run loop in between, unlike
  // loadRequest().
  EXPECT_FALSE(headless::offerNavigation(*web, "kelo://getSDKAllInfo#cb"));
  EXPECT_EQ(delegate->lastSource.frameOrigin, "file://");
  EXPECT_EQ(delegate->lastSource.frameURL, "file:///docs/a.html");
  EXPECT_TRUE(delegate->lastSource.mainFrame);
  EXPECT_FALSE(delegate->lastSource.fromApp);
  EXPECT_EQ(web->currentURL(), "file:///docs/a.html");  // refused: the page stays
  EXPECT_FALSE(headless::isLoading(*web));

  // Like the engine, a page with a frame no longer names who navigated.
  auto frame = headless::addFrame(*web, "https://ads.example/frame", "https://ads.example");
  EXPECT_TRUE(headless::offerFrameNavigation(*web, frame, "https://ads.example/next"));
  EXPECT_EQ(delegate->lastSource.frameOrigin, "");
  EXPECT_EQ(delegate->lastSource.frameURL, "");
  EXPECT_FALSE(delegate->lastSource.mainFrame);
  EXPECT_EQ(web->currentURL(), "file:///docs/a.html");  // a subframe does not replace the page
  // The main page is navigating here, yet its origin is blank too, because the page still has a
  // frame.
  EXPECT_FALSE(headless::offerNavigation(*web, "kelo://x"));
  EXPECT_EQ(delegate->lastSource.frameOrigin, "");

  EXPECT_TRUE(headless::offerNavigation(*web, "file:///docs/b.html"));
  EXPECT_TRUE(headless::isLoading(*web));
  // A failed load still leaves b.html as the page, which is why the next refused offer reports it
  // as its source.
  headless::failLoad(*web, {-1100, "missing"});
  EXPECT_EQ(delegate->events.back(), "fail missing");
  EXPECT_FALSE(headless::offerNavigation(*web, "kelo://x"));  // the frame went with the old page
  EXPECT_EQ(delegate->lastSource.frameURL, "file:///docs/b.html");
}

// The engine hands over URLs with their scheme in lower case.
TEST_F(HeadlessWeb, SchemesReachTheDelegateInLowerCase) {
  for (const char* url : {"KELO://getSDKAllInfo#cb", "Kelo://getSDKAllInfo#cb", "kelo://getSDKAllInfo#cb"}) {
    headless::offerNavigation(*web, url);
    EXPECT_EQ(delegate->lastURL, "kelo://getSDKAllInfo#cb") << url;
  }
  // Only the scheme changes case; the capitals in the host and path stay as given.
  headless::offerNavigation(*web, "HTTPS://Example.com/A");
  EXPECT_EQ(delegate->lastURL, "https://Example.com/A");
}

// The channel names the frame that posted, whatever other frames the page has.
TEST_F(HeadlessWeb, ChannelMessagesNameTheirFrame) {
  web->loadRequest(get("file:///docs/a.html"));
  runUntilIdle();
  headless::finishLoad(*web);
  // The origin is the text "null", which is how browsers write the opaque origin of a data: page,
  // not a missing value.
  auto frame = headless::addFrame(*web, "data:text/html,x", "null");
  headless::postMessage(*web, "getSDKAllInfo#cb", frame);
  // With no frame given, the message counts as sent by the main frame.
  headless::postMessage(*web, "closeWindow");
  EXPECT_TRUE(delegate->messages.empty());  // delivered on the run loop
  runUntilIdle();
  ASSERT_EQ(delegate->messages.size(), 2u);
  EXPECT_EQ(delegate->messages[0].first, "getSDKAllInfo#cb");
  EXPECT_EQ(delegate->messages[0].second.frameOrigin, "null");
  EXPECT_EQ(delegate->messages[0].second.frameURL, "data:text/html,x");
  EXPECT_FALSE(delegate->messages[0].second.mainFrame);
  EXPECT_EQ(delegate->messages[1].first, "closeWindow");
  EXPECT_EQ(delegate->messages[1].second.frameOrigin, "file://");
  EXPECT_EQ(delegate->messages[1].second.frameURL, "file:///docs/a.html");
  EXPECT_TRUE(delegate->messages[1].second.mainFrame);
}

TEST_F(HeadlessWeb, RecordsScriptsAndAlerts) {
  web->evaluateJavaScript("cb(1)");
  web->evaluateJavaScript("cb(\"凯乐\")");
  // Scripts are recorded as they are evaluated, in order and with non-ASCII text intact, without a
  // turn of the loop.
  EXPECT_EQ(headless::scripts(*web), (std::vector<std::string>{"cb(1)", "cb(\"凯乐\")"}));
  headless::runAlert(*web, "你好");
  EXPECT_EQ(delegate->events.back(), "alert 你好");
  headless::clearRecords(*web);
  EXPECT_TRUE(headless::scripts(*web).empty());
}

TEST_F(HeadlessWeb, AWebViewGoneBeforeItsDecisionIsLeftAlone) {
  web->loadRequest(get("file:///docs/a.html"));
  // Drops the test's reference while the decision is still queued. The fixture keeps the delegate
  // alive, so its empty log shows that the queued task did not call it.
  web.reset();
  runUntilIdle();
  EXPECT_TRUE(delegate->events.empty());
}

class ConnectionRecorder : public platform::URLConnectionDelegate {
 public:
  std::vector<std::string> events;
  // Empty by default, which means no cancelling; when set, the recorder cancels this connection
  // from inside the data callback.
  std::shared_ptr<platform::URLConnection> cancelOnData;
  void connectionDidReceiveResponse(platform::URLConnection&, const platform::URLResponse& r) override {
    events.push_back("response " + std::to_string(r.statusCode));
  }
  void connectionDidReceiveData(platform::URLConnection& /*c*/, const std::string& data) override {
    events.push_back("data " + data);
    // Runs after the chunk is logged, so the chunk that triggers the cancel still appears in
    // events.
    if (cancelOnData) cancelOnData->cancel();
  }
  void connectionDidFinishLoading(platform::URLConnection&) override { events.push_back("finish"); }
  void connectionDidFailWithError(platform::URLConnection&, const platform::Error& e) override {
    events.push_back("fail " + e.localizedDescription);
  }
};

TEST_F(Headless, FakeTransportDeliversAnswersThroughTheRunLoop) {
  auto delegate = std::make_shared<ConnectionRecorder>();
  std::weak_ptr<ConnectionRecorder> weak = delegate;
  auto request = get("https://api.example/template/cache.php?name=default");
  // Moving the pointer in leaves the test with only the weak one, so what that reports depends on
  // the connection's hold on the delegate.
  auto connection = platform::transport().start(request, std::move(delegate));
  ASSERT_EQ(transport().connections().size(), 1u);
  auto fake = transport().last();
  EXPECT_EQ(fake->request().url, request.url);
  EXPECT_EQ(transport().matching("cache.php").size(), 1u);

  // Each string is delivered as a separate data callback, between the response and the finish.
  fake->reply(200, std::vector<std::string>{"PK", "\x03\x04"});
  fake->fail("too late");  // after the end: dropped
  ASSERT_FALSE(weak.expired());  // the connection holds its delegate until the end
  // Takes a second hold so that the events can be read after the connection lets go; it must be
  // reset before the expiry check below. The connection itself is still in scope there, so expiry
  // shows a release at the end of loading, not at destruction.
  auto recorder = weak.lock();
  EXPECT_TRUE(recorder->events.empty());
  runUntilIdle();
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"response 200", "data PK", "data \x03\x04", "finish"}));
  recorder.reset();
  EXPECT_TRUE(weak.expired());  // released after finishing
}

TEST_F(Headless, FakeTransportFailureAndCancel) {
  auto first = std::make_shared<ConnectionRecorder>();
  auto post = get("https://api.example/index.php?r=log/logs");
  post.method = "POST";
  platform::transport().start(post, first);
  transport().last()->fail("The certificate for this server is invalid.");
  runUntilIdle();
  EXPECT_EQ(first->events, std::vector<std::string>{"fail The certificate for this server is invalid."});
  // A connection that has ended is still returned by last(), with its request readable.
  EXPECT_EQ(transport().last()->request().method, "POST");

  auto second = std::make_shared<ConnectionRecorder>();
  auto connection = platform::transport().start(get("https://api.example/x"), second);
  second->cancelOnData = connection;
  transport().last()->reply(200, std::vector<std::string>{"a", "b"});
  runUntilIdle();
  // The whole reply was queued before the loop ran, yet cancelling during "a" holds back both "b"
  // and the finish.
  EXPECT_EQ(second->events, (std::vector<std::string>{"response 200", "data a"}));
  EXPECT_TRUE(transport().last()->isCancelled());
}

TEST_F(Headless, OpenURLIsRecorded) {
  EXPECT_TRUE(platform::Application::getInstance().openURL("alipay://pay?x=1"));
  // The URL is kept exactly as given, and the list holds nothing else.
  EXPECT_EQ(backend().openedURLs(), std::vector<std::string>{"alipay://pay?x=1"});
}

}  // namespace
