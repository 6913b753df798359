// Payments on the headless backend: the order handed to the pay page, the
// routing of "doPay", the pay web view, the Alipay and UnionPay channels and
// what the game hears. Commands reach the SDK as kelo:// navigations of the
// pay page opened the way the facade opens it.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/sandbox/SandboxPaymentClients.h"
#include "platform/alert_view.h"
#include "platform/app_environment.h"
#include "platform/application.h"
#include "platform/controls.h"
#include "platform/payment_clients.h"
#include "sdk/bridge/KeloWebView.h"
#include "kelo/KeloOrderInfo.h"
#include "sdk/bridge/WindowTags.h"
#include "sdk/facade/KeloSDKCore.h"
#include "sdk/facade/SdkContext.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/pay/AlipayResultParser.h"
#include "sdk/util/JsonText.h"
#include "sdk/util/MyBase64.h"
#include "sdk/util/PercentCodec.h"
#include "sdk/util/RsaKeys.h"
#include "server/AlipayOrder.h"
#include "server/DevServer.h"
#include "tests/support/HeadlessFixture.h"
#include "tests/support/TestSettings.h"

namespace kelo {
namespace {

namespace hl = platform::headless;
using nlohmann::json;
using platform::Rect;

// ---- recording payment clients and games -------------------------------------

class RecordingAlipay : public platform::AlipayClient {
 public:
  // One pay call as the client received it. The callback is kept instead of run, so a test decides
  // when the payment ends and with which result text, even after the page that started it is gone.
  struct Payment {
    std::string order, scheme;
    std::function<void(const std::string&)> callback;
  };
  // Both calls write to one list, so a test can check their order as well as their number:
  // {"fullscreen", "pay"} is what a payment must leave.
  void setFullScreen() override { events.push_back("fullscreen"); }
  void pay(const std::string& order, const std::string& scheme,
           std::function<void(const std::string&)> callback) override {
    events.push_back("pay");
    // The callback is the function's own by-value copy, so it is moved into the record; order and
    // scheme are references and are copied, which keeps the record valid after the caller's
    // strings are gone.
    payments.push_back({order, scheme, std::move(callback)});
  }
  std::vector<std::string> events;
  std::vector<Payment> payments;
};

// Records starts but sends no result through the delegate. Tests that need an outcome call
// KeloSDKCore::unionPayResult themselves.
class RecordingUnionPay : public platform::UnionPayClient {
 public:
  // The controller is a plain pointer kept for comparison, and the delegate stays weak, so that a
  // recorded start does not prolong the life of either.
  struct Start {
    std::string tn, mode;
    platform::Responder* controller;
    std::weak_ptr<platform::UnionPayDelegate> delegate;
  };
  bool startPay(const std::string& tn, const std::string& mode, platform::Responder* controller,
                std::weak_ptr<platform::UnionPayDelegate> delegate) override {
    starts.push_back({tn, mode, controller, delegate});
    // An empty tn is reported as not started, but the start has been recorded by then. That is why
    // a route case can expect one start with tn "".
    return !tn.empty();
  }
  std::vector<Start> starts;
};

// The game under test. results and alertsWhenTold grow together in payResultCallback, so the same
// index in both belongs to the same result; the two counters tell a closed pay view from a closed
// last screen.
class PayingGame : public KeloSdkDelegate {
 public:
  void loginCallback(const KeloNotification&) override {}
  void payResultCallback(const KeloPayResult& result) override {
    results.push_back(result);
    // The count has to be taken inside the callback: once the call has returned, a test could no
    // longer tell whether the alert or the callback came first.
    alertsWhenTold.push_back(platform::shownAlerts().size());
  }
  void closePayViewCallback() override { ++cancels; }
  void lastScreenClosedCallback() override { ++screensClosed; }
  std::vector<KeloPayResult> results;
  int cancels = 0;
  int screensClosed = 0;
  std::vector<std::size_t> alertsWhenTold;  // alerts already shown when the game heard
};

// Overrides the login callback alone and leaves the rest as the base class has them, to stand for
// a game that does not listen for pay results.
class LoginOnlyGame : public KeloSdkDelegate {
 public:
  void loginCallback(const KeloNotification&) override {}
};

// Percent-encoding as the page's encodeURIComponent does it.
std::string encodeURIComponent(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned. With a signed char the UTF-8 bytes from 0x80 up would be negative,
  // which is undefined for std::isalnum and would make c >> 4 a negative index into hex. "币" comes
  // out as %E5%B8%81.
  for (unsigned char c : text) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      // High half of the byte first, then the low half: '+' is 0x2B, so hex[2] and hex[11] give
      // "%2B".
      out += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  return out;
}

// "params" as the pay page sends it: JSON text encoded twice.
std::string pageParams(const json& params) { return encodeURIComponent(encodeURIComponent(params.dump())); }

// The order holds quotes, '&', '=', '+', a space and Chinese text, so one string tests the double
// encoding, the splitting of the query and the signing. Other cases depend on its details: the
// number KL0001 must differ from KL0002 below, and "6.00" is the text that the tampered result
// replaces.
const char* const kOrder =
    "partner=\"2088000000000000\"&out_trade_no=\"KL0001\"&subject=\"凯乐+币 100\"&total_fee=\"6.00\"&service="
    "\"mobile.securitypay.pay\"";

// ---- fixture -------------------------------------------------------------------

class PayTest : public testing::HeadlessFixture {
 protected:
  // The base fixture comes first, then the settings, the key window and the recording clients, so
  // that initWithRootView runs with its surroundings complete. A test that changes the settings
  // later has to install them again.
  void SetUp() override {
    HeadlessFixture::SetUp();
    testSettings.install();
    auto& sdk = KeloSDKCore::getInstance();

    window = std::make_shared<platform::Window>(Rect{0, 0, 480, 320});
    controller = std::make_shared<platform::ViewController>();
    window->setRootViewController(controller);
    platform::Application::getInstance().addWindow(window);
    platform::Application::getInstance().setKeyWindow(window);

    alipay = std::make_shared<RecordingAlipay>();
    unionPay = std::make_shared<RecordingUnionPay>();
    kelo::SdkContext::current().environment().setAlipayClient(alipay);
    kelo::SdkContext::current().environment().setUnionPayClient(unionPay);
    game = std::make_shared<PayingGame>();
    sdk.initWithRootView(controller->view(), game, true);
    host = sdk.keloSDKView();
    // The list of shown alerts is global to the process. Clearing it here lets a test count from
    // zero, whatever an earlier test or the initialisation showed.
    platform::clearShownAlerts();
  }

  // The pay page, installed under Documents and opened by the facade, loaded.
  std::shared_ptr<KeloWebView> openPayPage(std::shared_ptr<KeloOrderInfo> order = std::make_shared<KeloOrderInfo>()) {
    std::string file = platform::documentsDirectory() + "/tmp5/order.html";
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the facade opens the page that resolves to it.
    std::ofstream(file) << "<html>order</html>";
    KeloSDKCore::getInstance().showPayViewWithOrder(std::move(order));
    auto page = std::dynamic_pointer_cast<KeloWebView>(host->topmostWindow());
    // ASSERT macros need a function that returns void, so the failure is recorded here and the
    // null return below ends the helper. Callers that use the page would otherwise dereference
    // null.
    EXPECT_NE(page, nullptr);
    if (!page) return nullptr;
    runUntilIdle();  // cache:// resolved to the installed file
    hl::finishLoad(*page);
    // Clears what opening and loading left in the records, so that later checks of the page's
    // scripts concern what the test itself caused.
    hl::clearRecords(*page);
    return page;
  }

  // The page sends a bridge command; true when the navigation went on.
  static bool send(platform::WebView& page, const std::string& url) {
    return hl::offerNavigation(page, url);
  }

  // The order object the page's callback received.
  static json answeredObject(platform::WebView& view, const std::string& callback) {
    const auto& scripts = hl::scripts(view);
    // Each failure in this helper ends in a JSON null, which the caller's check for an object or
    // for the size then reports.
    if (scripts.empty()) return nullptr;
    const std::string& script = scripts.back();
    std::string prefix = callback + "(", suffix = ");";
    // The length test protects the subtraction below, which is unsigned. With callback "onOrder"
    // the prefix has 8 characters and the suffix 2, so a script shorter than 10 is turned away
    // before 8 + 2 is taken from its size.
    if (script.rfind(prefix, 0) != 0 || script.size() < prefix.size() + suffix.size()) return nullptr;
    // Cuts the argument out of the call: from onOrder({"count":"1"}); it keeps {"count":"1"}. Text
    // that does not parse becomes null.
    return parseJson(script.substr(prefix.size(), script.size() - prefix.size() - suffix.size())).value_or(json());
  }

  // Counts the screens on the host view. Tests compare it before and after a command, since the
  // absolute number depends on what is already open.
  std::size_t hostWindows() const { return host->subviews().size(); }

  // Holds the settings and the key pairs of this test. A change made through mutableSettings() is
  // followed by install() in the tests below, so that it takes effect.
  test::TestSettings testSettings;
  std::shared_ptr<platform::Window> window;
  std::shared_ptr<platform::ViewController> controller;
  // The test shares these recorders with the environment, so it can read the records directly. In
  // tests that install the sandbox clients instead, they receive nothing.
  std::shared_ptr<RecordingAlipay> alipay;
  std::shared_ptr<RecordingUnionPay> unionPay;
  std::shared_ptr<PayingGame> game;
  std::shared_ptr<KeloSDKView> host;
};

// ---- the order given to the page ------------------------------------------------

TEST_F(PayTest, OrderInfoOfADefaultOrderHasItsStringMembersTheOrderNumberAndNoCode) {
  // The test keeps its own reference to the record it passes in, because the generated number is
  // written to that object and is compared with the page's answer below.
  auto record = std::make_shared<KeloOrderInfo>();
  auto page = openPayPage(record);
  ASSERT_FALSE(send(*page, "kelo://getOrderInfo#onOrder"));
  json order = answeredObject(*page, "onOrder");
  ASSERT_TRUE(order.is_object()) << (hl::scripts(*page).empty() ? "" : hl::scripts(*page).back());
  // An order the game gave no number gets a random one, set on the game's record.
  ASSERT_TRUE(record->orderNumber().has_value());
  EXPECT_TRUE(std::regex_match(*record->orderNumber(), std::regex("[0-9a-f]{32}"))) << *record->orderNumber();
  EXPECT_EQ(order, (json{{"amount", "0.01"},
                         {"desc", KeloOrderInfo::kDefaultDesc},
                         {"player", ""},
                         {"http://", "http://"},
                         {"count", "1"},
                         {"server", ""},
                         {"ext", "a=112&b=2323"},
                         {"order_no", *record->orderNumber()}}));
  EXPECT_FALSE(order.contains("code"));
  EXPECT_FALSE(order.contains("notifyurl"));
}

TEST_F(PayTest, OrderInfoIsReadAtTheRequestAndAbsentFieldsAreEmptyStrings) {
  auto order = std::make_shared<KeloOrderInfo>();
  auto page = openPayPage(order);
  // The fields change after the page has opened and before it asks. A copy taken at opening would
  // still answer "0.01" for the amount.
  order->setAmount("6.00");
  order->setPlayer(std::nullopt);
  order->setNotifyurl("https://game.example/notify?a=1&b=2");
  ASSERT_FALSE(send(*page, "kelo://getOrderInfo#onOrder"));
  json answered = answeredObject(*page, "onOrder");
  // Eight keys, as for the default order: a field set to nullopt keeps its key and becomes "". The
  // size is asserted first because operator[] on a mutable JSON object would quietly add a null
  // for an absent key.
  ASSERT_EQ(answered.size(), 8u);
  EXPECT_EQ(answered["amount"], "6.00");  // a string, unconverted
  EXPECT_EQ(answered["player"], "");
  EXPECT_EQ(answered["http://"], "https://game.example/notify?a=1&b=2");
}

TEST_F(PayTest, AGameOrderNumberIsKeptAndEachUnnumberedOrderGetsItsOwn) {
  auto numbered = std::make_shared<KeloOrderInfo>();
  numbered->setOrderNumber(std::string("game-42"));
  // Opening the page is the step that assigns a number where none is set, so a number given by the
  // game has to survive it.
  openPayPage(numbered);
  EXPECT_EQ(numbered->orderNumber(), "game-42");
  auto first = std::make_shared<KeloOrderInfo>();
  auto second = std::make_shared<KeloOrderInfo>();
  second->setOrderNumber(std::string());  // empty counts as none
  openPayPage(first);
  openPayPage(second);
  // Both numbers must exist before they are dereferenced below; comparing two empty optionals
  // would undermine the point of the test.
  ASSERT_TRUE(first->orderNumber() && second->orderNumber());
  EXPECT_NE(*first->orderNumber(), *second->orderNumber());
  EXPECT_FALSE(second->orderNumber()->empty());
}

// ---- routing of doPay -----------------------------------------------------------

struct RouteCase {
  // Becomes the last part of the test's name, so it has to be unique in its table and made of
  // letters, digits and underscores.
  const char* name;
  std::string query;
  std::optional<std::string> opens;    // the pay web view's URL, when one opens
  bool alipay;                         // the Alipay client is asked to pay
  // An engaged but empty string differs from nullopt: "" means that the client was started with an
  // empty tn, nullopt that it was not started at all.
  std::optional<std::string> unionTn;  // the UnionPay client is started with this tn
};

// googletest finds this function through the namespace of its argument, so it must stand beside
// the struct. Without it a failing case is printed as raw bytes instead of its name.
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from the googletest base, so the parameter is added through
// WithParamInterface; TestWithParam would bring in a second copy of that base.
class RouteTest : public PayTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(RouteTest, RoutesTheQuery) {
  const RouteCase& c = GetParam();
  auto page = openPayPage();
  std::size_t before = hostWindows();
  // The callback name after '#' is part of each command sent here, so the answer to the page can
  // be checked on every route, including those that do nothing.
  ASSERT_FALSE(send(*page, "kelo://doPay?" + c.query + "#onPay"));

  if (c.opens) {
    auto payView = host->payWebView();
    ASSERT_NE(payView, nullptr);
    EXPECT_EQ(host->topmostWindow(), payView);
    // Exactly one load, with the address compared character by character: decoding or re-encoding
    // on the way would change cases such as %2B.
    ASSERT_EQ(hl::loads(*payView).size(), 1u);
    EXPECT_EQ(hl::loads(*payView)[0].url, *c.opens);
  } else {
    // Two separate checks, because the host's reference and its list of subviews change
    // independently: a view taken off the host is still returned by payWebView().
    EXPECT_EQ(host->payWebView(), nullptr);
    EXPECT_EQ(hostWindows(), before);
  }
  EXPECT_EQ(alipay->payments.size(), c.alipay ? 1u : 0u);
  if (c.unionTn) {
    ASSERT_EQ(unionPay->starts.size(), 1u);
    EXPECT_EQ(unionPay->starts[0].tn, *c.unionTn);
  } else {
    EXPECT_TRUE(unionPay->starts.empty());
  }
  // The page hears nothing of the outcome: an empty answer, in the page that
  // asked, never in the pay web view it opened.
  ASSERT_FALSE(hl::scripts(*page).empty());
  EXPECT_EQ(hl::scripts(*page).back(), "onPay(null);");
  // payWebView() is null on the routes that open nothing, so the check applies where a view
  // exists.
  if (auto payView = host->payWebView()) {
    EXPECT_TRUE(hl::scripts(*payView).empty());
  }
  // The recording clients hold back their results, so a result at this point would have been made
  // up by the routing itself.
  EXPECT_TRUE(game->results.empty());
}

// {"tn":"42"} encoded twice becomes %257B%2522tn%2522%253A%252242%2522%257D. No '&', '=' or '#' is
// left in it to disturb the query around it.
const std::string kTn42 = pageParams({{"tn", "42"}});

// The four builders name the one effect that a case expects and set the other expectations to "did
// not happen", so RoutesTheQuery also catches a route that does two things.
RouteCase opensView(const char* name, std::string query, std::string url) {
  return RouteCase{name, std::move(query), std::move(url), false, std::nullopt};
}
RouteCase paysAlipay(const char* name, std::string query) {
  return RouteCase{name, std::move(query), std::nullopt, true, std::nullopt};
}
RouteCase startsUnionPay(const char* name, std::string query, std::string tn) {
  return RouteCase{name, std::move(query), std::nullopt, false, std::move(tn)};
}
RouteCase doesNothing(const char* name, std::string query) {
  return RouteCase{name, std::move(query), std::nullopt, false, std::nullopt};
}

// With type=1 the address is everything after "&url=", so order=7&sum=1.00 stays part of it. The
// pairs are nevertheless read over the whole query, and a later one wins:
// "type=1&url=...?a=1&type=3" counts as type 3 and the address is no longer used as such. "url="
// at the very start has no '&' before it and is not found. On the UnionPay route a tn that cannot
// be read still starts the client, with "". params may be encoded once or twice, and a '+' in it
// stays a '+'.
INSTANTIATE_TEST_SUITE_P(
    Routes, RouteTest,
    ::testing::Values(
        opensView("type1_keeps_the_whole_remainder", "type=1&url=https://pay.example/c?order=7&sum=1.00&x=a=b",
                  "https://pay.example/c?order=7&sum=1.00&x=a=b"),
        opensView("type1_url_escapes_stay", "type=1&url=https://pay.example/c?n=%E5%87%AF%2B1",
                  "https://pay.example/c?n=%E5%87%AF%2B1"),
        // The whole query is no https address: refused.
        doesNothing("later_type_wins_and_opens_the_query", "type=1&url=https://pay.example/p?a=1&type=3"),
        startsUnionPay("later_pairs_route_to_unionpay",
                       "type=1&url=https://pay.example/p?a=1&type=2&paytype=unionpay&params=" + kTn42, "42"),
        startsUnionPay("paytype_before_type", "paytype=unionpay&params=" + kTn42 + "&type=2", "42"),
        startsUnionPay("params_encoded_once",
                       "type=2&paytype=unionpay&params=" + encodeURIComponent("{\"tn\":\"7+7\"}"), "7+7"),
        startsUnionPay("tn_not_a_string_is_absent", "type=2&paytype=unionpay&params=" + pageParams({{"tn", 42}}), ""),
        startsUnionPay("params_not_json_is_absent", "type=2&paytype=unionpay&params=%257Btn", ""),
        paysAlipay("alipay", "type=2&paytype=alipay&params=" + pageParams({{"orderinfo", kOrder}})),
        doesNothing("unknown_paytype", "type=2&paytype=wechat&params=" + kTn42),
        doesNothing("paytype_is_case_sensitive", "type=2&paytype=UnionPay&params=" + kTn42),
        doesNothing("type2_without_paytype", "type=2&params=" + kTn42),
        doesNothing("no_type_opens_the_query_which_is_no_https_address", "amount=1&url=https://pay.example/x"),
        doesNothing("other_type_opens_the_query_which_is_no_https_address", "type=9&paytype=alipay"),
        opensView("no_type_opens_a_query_that_is_an_https_address", "https://pay.example/q", "https://pay.example/q"),
        // The pay web view shows remote cashiers only.
        doesNothing("type1_file_url", "type=1&url=file:///home/player/payload.html"),
        doesNothing("type1_http_url", "type=1&url=http://pay.example/c"),
        doesNothing("type1_javascript_url", "type=1&url=javascript:alert(1)"),
        doesNothing("type1_data_url", "type=1&url=data:text/html,<script>1</script>"),
        doesNothing("type1_cache_url", "type=1&url=cache://default/default.login.index.html"),
        doesNothing("type1_https_without_host", "type=1&url=https:/pay.example/c"),
        opensView("type1_scheme_in_capitals", "type=1&url=HTTPS://pay.example/c", "HTTPS://pay.example/c"),
        doesNothing("type1_without_url_is_ignored", "type=1&link=https://pay.example/x"),
        doesNothing("type1_url_first_is_not_after_an_ampersand", "url=https://pay.example/x&type=1")),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the pay web view --------------------------------------------------------------

TEST_F(PayTest, PayWebViewIsAClearTaggedWindowOnTopWithACloseButton) {
  auto page = openPayPage();
  ASSERT_FALSE(send(*page, "kelo://doPay?type=1&url=https://pay.example/cashier"));
  auto payView = host->payWebView();
  ASSERT_NE(payView, nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<KeloWebView>(payView), nullptr);  // a plain web view
  EXPECT_EQ(payView->frame(), (Rect{0, 0, 480, 320}));
  EXPECT_EQ(payView->tag(), kPayWebViewTag);
  EXPECT_FALSE(payView->isOpaque());
  EXPECT_EQ(payView->backgroundColor(), platform::Color::clear());
  EXPECT_EQ(host->topmostWindow(), payView);
  // The page that sent doPay is the delegate, so the navigations and load events of the pay web
  // view arrive at the page, not at an object of its own.
  EXPECT_EQ(payView->delegate(), page);

  // The size is asserted before index 0 is used; it also shows that the close button is the view's
  // sole subview.
  ASSERT_EQ(payView->subviews().size(), 1u);
  auto button = std::dynamic_pointer_cast<platform::Button>(payView->subviews()[0]);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->buttonType(), platform::Button::kTypeCustom);
  EXPECT_EQ(button->backgroundImage(), "vusk_btn_close.png");
  EXPECT_EQ(button->titleColor(), platform::Color::black());
  EXPECT_EQ(button->frame(), (Rect{5, 15, 32, 32}));

  // Its load goes through the opener, which shows itself without a slide-in.
  std::size_t animations = page->layer().animations().size();
  runUntilIdle();
  ASSERT_TRUE(hl::isLoading(*payView));
  hl::finishLoad(*payView);
  // The end of this load is reported to the page as delegate. An unchanged number of animations
  // shows that the page did not take it for its own load and slide in again.
  EXPECT_EQ(page->layer().animations().size(), animations);
  EXPECT_FALSE(page->isHidden());

  button->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
  // Checked without running the loop: the tap takes the view off the host at once.
  EXPECT_EQ(payView->superview(), nullptr);
  EXPECT_EQ(host->topmostWindow(), page);
  // A non-null payWebView() therefore does not mean that the view is on screen; whether it has a
  // superview tells that.
  EXPECT_EQ(host->payWebView(), payView);  // the reference stays
}

TEST_F(PayTest, RemoveWebViewWithNoneAndTwiceDoesNothingMore) {
  auto page = openPayPage();
  std::size_t before = hostWindows();
  // Nothing is open yet. The command still has to answer its callback with null, so that the page
  // is not left waiting.
  ASSERT_FALSE(send(*page, "kelo://removeWebView#onRemoved"));
  EXPECT_EQ(hostWindows(), before);
  EXPECT_EQ(hl::scripts(*page).back(), "onRemoved(null);");

  ASSERT_FALSE(send(*page, "kelo://doPay?type=1&url=https://pay.example/a"));
  EXPECT_EQ(hostWindows(), before + 1);
  // The first round removes the view. In the second the host still holds its reference to it, so
  // the command must cope with a view that has no superview, and must not take off the pay page in
  // its place.
  for (int i = 0; i < 2; ++i) {
    ASSERT_FALSE(send(*page, "kelo://removeWebView"));
    EXPECT_EQ(hostWindows(), before);
    EXPECT_EQ(host->topmostWindow(), page);
  }
}

TEST_F(PayTest, AnAddressThatIsNotHttpsIsRefusedWithALogLine) {
  auto page = openPayPage();
  // Taken after the page has opened, so that the count includes the page and a difference could
  // come from doPay alone.
  std::size_t before = hostWindows();
  ASSERT_FALSE(send(*page, "kelo://doPay?type=1&url=file:///home/player/payload.html"));
  EXPECT_EQ(host->payWebView(), nullptr);
  EXPECT_EQ(hostWindows(), before);
  EXPECT_TRUE(log().contains("pay web view: refused an address that is not https (scheme \"file\")"));
}

TEST_F(PayTest, SecondPayWebViewReplacesTheFirst) {
  auto page = openPayPage();
  std::size_t before = hostWindows();
  ASSERT_FALSE(send(*page, "kelo://doPay?type=1&url=https://pay.example/a"));
  // The shared pointer keeps the first view alive after it has been replaced, which allows its
  // superview to be checked below.
  auto first = host->payWebView();
  ASSERT_FALSE(send(*page, "kelo://doPay?type=1&url=https://pay.example/b"));
  auto second = host->payWebView();
  ASSERT_NE(first, second);
  EXPECT_EQ(first->superview(), nullptr);
  EXPECT_EQ(host->topmostWindow(), second);
  ASSERT_FALSE(send(*page, "kelo://removeWebView"));
  EXPECT_EQ(hostWindows(), before);  // nothing left behind that no command could close
}

TEST_F(PayTest, RemotePayPageMayCloseItselfButNotReadTheOrder) {
  auto page = openPayPage();
  ASSERT_FALSE(send(*page, "kelo://doPay?type=1&url=https://127.0.0.1:8443/pay"));
  auto payView = host->payWebView();
  runUntilIdle();
  hl::finishLoad(*payView);
  // Empties the records after the load, so that a script found below could only be an answer to
  // getOrderInfo.
  hl::clearRecords(*payView);

  // The settings' API origin is the trusted pay origin; other origins get nothing.
  EXPECT_FALSE(hl::offerNavigation(*payView, "kelo://getOrderInfo#o"));
  EXPECT_TRUE(hl::scripts(*payView).empty());
  // An ordinary https navigation goes on, hence the true. finishLoad then makes it the page on
  // display, whose origin decides what the next command may do. The lambda returns void, as ASSERT
  // requires, and a failure inside leaves just the lambda.
  auto showInPayView = [&](const std::string& url) {
    ASSERT_TRUE(hl::offerNavigation(*payView, url));
    hl::finishLoad(*payView);
  };
  showInPayView("https://evil.example/pay");
  EXPECT_FALSE(hl::offerNavigation(*payView, "kelo://removeWebView"));
  // The same command from another origin is stopped without effect: the view is still on the host.
  EXPECT_EQ(payView->superview(), host.get());
  showInPayView("https://127.0.0.1:8443/pay");
  // Back on the first origin the command works again. The decision follows the page now on
  // display, not the address the view was opened with or one it has visited since.
  EXPECT_FALSE(hl::offerNavigation(*payView, "kelo://removeWebView"));
  EXPECT_EQ(payView->superview(), nullptr);
}

// ---- UnionPay -----------------------------------------------------------------------

TEST_F(PayTest, UnionPayStartsOverTheCurrentControllerWithMode00AndTheFacade) {
  auto page = openPayPage();
  ASSERT_FALSE(send(*page, "kelo://doPay?type=2&paytype=unionpay&params=" + pageParams({{"tn", "201711230001"}})));
  // The number of starts is asserted before the reference to the first one is taken.
  ASSERT_EQ(unionPay->starts.size(), 1u);
  const auto& start = unionPay->starts[0];
  EXPECT_EQ(start.tn, "201711230001");
  EXPECT_EQ(start.mode, "00");
  // The controller at the root of the key window, set up by the fixture; the payment screen is
  // presented over it.
  EXPECT_EQ(start.controller, controller.get());
  // The weak delegate is locked for the comparison. It must be the facade, whose unionPayResult
  // the following tests call.
  EXPECT_EQ(start.delegate.lock(), KeloSDKCore::getInstance().shared_from_this());
  EXPECT_TRUE(platform::shownAlerts().empty());
}

TEST_F(PayTest, UnionPayResultWordsAreShownAndThenToldToTheGame) {
  for (std::string word : {"success", "fail", "cancel"}) {
    SCOPED_TRACE(word);
    // Alerts add up over the three rounds, so each round compares with its own starting count: 0,
    // 1 and 2.
    std::size_t before = platform::shownAlerts().size();
    // Called without a page or a started payment, which shows that the alert and the message to
    // the game depend on the word alone.
    KeloSDKCore::getInstance().unionPayResult(word);
    ASSERT_EQ(platform::shownAlerts().size(), before + 1);
    auto alert = platform::shownAlerts().back();
    EXPECT_EQ(alert->title(), "提示");
    EXPECT_EQ(alert->message(), "支付结果：" + word);
    EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{"确定"});
    EXPECT_TRUE(alert->isVisible());
    ASSERT_FALSE(game->results.empty());
    const KeloPayResult& told = game->results.back();
    EXPECT_EQ(told.channel, "unionpay");
    EXPECT_EQ(told.status, word);
    // A UnionPay result is a bare word with no signature, so even "success" is reported as not
    // verified.
    EXPECT_FALSE(told.signatureValid);
    EXPECT_EQ(game->alertsWhenTold.back(), before + 1);  // after the alert
    // Dismisses the alert, so that the next word does not meet one that is still open.
    alert->clickButton(0);
  }
}

TEST_F(PayTest, SandboxUnionPayWithAnEmptyTnShowsNothing) {
  // Puts the sandbox clients in place of the recording ones. The test starts no server for this
  // address, since a cashier must not be opened at all.
  installSandboxPaymentClients(SdkContext::current().environment(), "https://127.0.0.1:8443");
  auto page = openPayPage();
  // The sandbox cashier is laid over the key window as a subview, so this count would grow if one
  // opened.
  std::size_t windowViews = window->subviews().size();
  // Three ways to have no tn: an empty one, an object without the key, and "%25", which decodes to
  // a lone '%' and is no JSON.
  for (std::string params : {pageParams({{"tn", ""}}), pageParams({{"other", "1"}}), std::string("%25")}) {
    ASSERT_FALSE(send(*page, "kelo://doPay?type=2&paytype=unionpay&params=" + params));
    runUntilIdle();
    EXPECT_EQ(window->subviews().size(), windowViews);
    EXPECT_TRUE(platform::shownAlerts().empty());
    EXPECT_TRUE(game->results.empty());
  }
}

// ---- Alipay -------------------------------------------------------------------------

TEST_F(PayTest, AlipayGetsTheSignedOrderTheSchemeAndACallbackToPaymentResult) {
  auto page = openPayPage();
  ASSERT_FALSE(send(*page, "kelo://doPay?type=2&paytype=alipay&params=" + pageParams({{"orderinfo", kOrder}}) + "#p"));
  ASSERT_EQ(alipay->payments.size(), 1u);
  EXPECT_EQ(alipay->events, (std::vector<std::string>{"fullscreen", "pay"}));
  const auto& payment = alipay->payments[0];
  // The scheme comes from the app's URL types; the refusal cases below remove those and expect
  // that no payment starts.
  EXPECT_EQ(payment.scheme, "kelodemo");

  // ORDER&sign="ESCAPED"&sign_type="RSA", signed with the order-signing key.
  const std::string& signedOrder = payment.order;
  const std::string head = std::string(kOrder) + "&sign=\"", tail = "\"&sign_type=\"RSA\"";
  ASSERT_EQ(signedOrder.rfind(head, 0), 0u) << signedOrder;
  // The size must exceed head and tail together, or the length computed for escaped would wrap. It
  // also rules out an empty signature.
  ASSERT_GT(signedOrder.size(), head.size() + tail.size());
  EXPECT_EQ(signedOrder.substr(signedOrder.size() - tail.size()), tail);
  std::string escaped = signedOrder.substr(head.size(), signedOrder.size() - head.size() - tail.size());
  // Base64 uses '+', '/' and '=' as well. They must arrive as %2B, %2F and %3D, so nothing but
  // letters, digits and '%' may occur between the quotes.
  EXPECT_EQ(escaped.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789%"),
            std::string::npos);
  // Taken apart by the server's own code, so the layout that the SDK writes is tested against the
  // one that the server reads.
  auto split = alipay::splitSignedOrder(signedOrder);
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->order, kOrder);
  // Verified with the public half of the order-signing pair over the order without its sign parts:
  // the signature covers kOrder and nothing added later.
  EXPECT_TRUE(RsaKeys::verifySha1(split->order, split->signature, testSettings.keys().orderSigning.publicKeyBase64));
  EXPECT_TRUE(game->results.empty());

  // The client's result reaches paymentResult and the game.
  ASSERT_TRUE(payment.callback);
  // The value in braces after memo becomes the message and the status is passed on as text. The
  // callback runs synchronously, so the result can be checked on the next line.
  payment.callback("resultStatus={6001};memo={用户中途取消};result={}");
  ASSERT_EQ(game->results.size(), 1u);
  EXPECT_EQ(game->results[0].channel, "alipay");
  EXPECT_EQ(game->results[0].status, "6001");
  EXPECT_EQ(game->results[0].message, "用户中途取消");
}

TEST_F(PayTest, AlipayResultAfterThePageHasGoneStillReachesTheGame) {
  auto page = openPayPage();
  ASSERT_FALSE(send(*page, "kelo://doPay?type=2&paytype=alipay&params=" + pageParams({{"orderinfo", kOrder}})));
  ASSERT_EQ(alipay->payments.size(), 1u);
  // A weak observer. Once the view is off the host and the test has dropped its own reference, the
  // page must be destroyed; if the stored Alipay callback owned it, the assertion below would
  // fail.
  std::weak_ptr<KeloWebView> gone = page;
  page->removeFromSuperview();
  page.reset();
  ASSERT_TRUE(gone.expired());
  // The callback was created for a page that no longer exists, so it has to find its way to the
  // game without touching it.
  alipay->payments[0].callback("resultStatus={7001};memo={用户取消下载};result={}");
  ASSERT_EQ(game->results.size(), 1u);
  EXPECT_EQ(game->results[0].status, "7001");
}

// ---- how a payment ends for the game's order ------------------------------------------

struct EndingCase {
  const char* name;
  // Selects both the command that starts the payment and the way its result comes back: the stored
  // Alipay callback or the facade's unionPayResult.
  const char* channel;
  // The client's result for the payment of kOrder (Alipay) or of a transaction (UnionPay).
  std::function<std::string(const test::TestSettings&)> result;
  KeloPayOutcome outcome;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class PayEndingTest : public PayTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(PayEndingTest, TheGameHearsItsOrderAndAPaidOrdersPageCloses) {
  const EndingCase& c = GetParam();
  auto order = std::make_shared<KeloOrderInfo>();
  order->setOrderNumber(std::string("G-1"));
  auto page = openPayPage(order);
  advance(0.3);  // the page slides in and is drawn: the game is told it is shown
  // Both sides are C strings, so one is turned into a std::string; == on the pointers would
  // compare addresses.
  if (std::string(c.channel) == "alipay") {
    ASSERT_FALSE(send(*page, "kelo://doPay?type=2&paytype=alipay&params=" + pageParams({{"orderinfo", kOrder}})));
    ASSERT_EQ(alipay->payments.size(), 1u);
  } else {
    ASSERT_FALSE(send(*page, "kelo://doPay?type=2&paytype=unionpay&params=" + pageParams({{"tn", "201711230001"}})));
    ASSERT_EQ(unionPay->starts.size(), 1u);
  }
  // The game hands the SDK its next order meanwhile: the result is still the first one's.
  auto next = std::make_shared<KeloOrderInfo>();
  next->setOrderNumber(std::string("G-2"));
  // A result that looked up the host's current order when it arrived would report G-2, so the
  // payment must remember the order it was started for.
  host->setKeloOrderInfo(next);
  if (std::string(c.channel) == "alipay")
    alipay->payments[0].callback(c.result(testSettings));
  else
    KeloSDKCore::getInstance().unionPayResult(c.result(testSettings));

  ASSERT_EQ(game->results.size(), 1u);
  EXPECT_EQ(game->results[0].channel, c.channel);
  EXPECT_EQ(game->results[0].orderNumber, "G-1");
  EXPECT_EQ(game->results[0].outcome, c.outcome);
  const bool paid = c.outcome == KeloPayOutcome::Paid;
  // Checked before time moves on: a paid order hides the page while the result is being handled,
  // and the slide only has to finish afterwards.
  EXPECT_EQ(page->isHidden(), paid);  // sliding out at once
  advance(0.3);
  runUntilIdle();
  EXPECT_EQ(KeloSDKCore::getInstance().isScreenShown(), !paid);
  if (std::string(c.channel) == "unionpay") {
    // UnionPay's result alert is still over the game: the game waits for it.
    auto alerts = platform::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(game->screensClosed, 0);
    alerts[0]->clickButton(0);
    runUntilIdle();
  }
  // For an unpaid UnionPay order the alert has been dismissed by now, but the page is still open,
  // so the last screen has not closed.
  EXPECT_EQ(game->screensClosed, paid ? 1 : 0);
  EXPECT_EQ(game->cancels, 0);  // a paid order was not cancelled
}

// An Alipay payment counts as Paid when three things hold: the status is 9000, the signature
// verifies, and the result names the order that was paid for. The first case meets all three, and
// the next three each break one of them. For UnionPay the word alone decides.
INSTANTIATE_TEST_SUITE_P(
    Endings, PayEndingTest,
    ::testing::Values(
        EndingCase{"alipay_verified_9000",
                   "alipay",
                   [](const test::TestSettings& s) {
                     std::string text = std::string(kOrder) + "&success=\"true\"";
                     // Signs the text exactly as it stands in the result before "&sign=". If
                     // signing failed, value_or("") would give an empty signature, and this case
                     // would fail by not being Paid.
                     auto signature = RsaKeys::signSha1(text, s.keys().alipaySandbox.privateKeyBase64);
                     return "resultStatus={9000};memo={};result={" + text + "&sign=\"" +
                            MyBase64::encode(signature.value_or("")) + "\"&sign_type=\"RSA\"}";
                   },
                   KeloPayOutcome::Paid},
        EndingCase{"alipay_verified_9000_of_another_order",
                   "alipay",
                   [](const test::TestSettings& s) {
                     // Properly signed, but for out_trade_no KL0002 while the payment was for
                     // KL0001: a genuine result of one order must not settle another.
                     std::string text = "partner=\"2088000000000000\"&out_trade_no=\"KL0002\"&success=\"true\"";
                     auto signature = RsaKeys::signSha1(text, s.keys().alipaySandbox.privateKeyBase64);
                     return "resultStatus={9000};memo={};result={" + text + "&sign=\"" +
                            MyBase64::encode(signature.value_or("")) + "\"&sign_type=\"RSA\"}";
                   },
                   KeloPayOutcome::NotPaid},
        EndingCase{"alipay_9000_not_verified",
                   "alipay",
                   [](const test::TestSettings& s) {
                     std::string text = std::string(kOrder) + "&success=\"true\"";
                     // The signature is well formed but made with the app's own order-signing key,
                     // so it does not match the Alipay public key in the settings.
                     auto signature = RsaKeys::signSha1(text, s.keys().orderSigning.privateKeyBase64);
                     return "resultStatus={9000};memo={};result={" + text + "&sign=\"" +
                            MyBase64::encode(signature.value_or("")) + "\"&sign_type=\"RSA\"}";
                   },
                   KeloPayOutcome::NotPaid},
        EndingCase{"alipay_cancelled", "alipay",
                   [](const test::TestSettings&) { return std::string("resultStatus={6001};memo={用户中途取消};result={}"); },
                   KeloPayOutcome::NotPaid},
        EndingCase{"unionpay_success", "unionpay", [](const test::TestSettings&) { return std::string("success"); },
                   KeloPayOutcome::Paid},
        EndingCase{"unionpay_fail", "unionpay", [](const test::TestSettings&) { return std::string("fail"); },
                   KeloPayOutcome::NotPaid},
        EndingCase{"unionpay_cancel", "unionpay", [](const test::TestSettings&) { return std::string("cancel"); },
                   KeloPayOutcome::NotPaid}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PayTest, AnOrderTheServerRefusesAsPaidIsShownAsPaidToldAndClosed) {
  auto order = std::make_shared<KeloOrderInfo>();
  order->setOrderNumber(std::string("G-7"));
  auto page = openPayPage(order);
  // The page reports this itself, with no doPay before it; value names the channel that the game
  // is told.
  ASSERT_FALSE(send(*page, "kelo://callback?key=epayalreadypaid&value=unionpay"));
  ASSERT_EQ(platform::shownAlerts().size(), 1u);
  EXPECT_EQ(platform::shownAlerts()[0]->title(), "提示");
  EXPECT_EQ(platform::shownAlerts()[0]->message(), "订单已支付");
  ASSERT_EQ(game->results.size(), 1u);
  const KeloPayResult& told = game->results[0];
  EXPECT_EQ(told.channel, "unionpay");
  // The status is a word of the SDK's own, not a client's, and is the same text that
  // payOutcomeName gives for the outcome below.
  EXPECT_EQ(told.status, "already_paid");
  EXPECT_EQ(told.message, "订单已支付");
  EXPECT_EQ(told.orderNumber, "G-7");
  EXPECT_EQ(told.outcome, KeloPayOutcome::AlreadyPaid);
  // No signed result is involved here, so the flag stays false although the order counts as paid.
  EXPECT_FALSE(told.signatureValid);
  EXPECT_EQ(std::string(payOutcomeName(told.outcome)), "already_paid");
  advance(0.3);
  runUntilIdle();
  EXPECT_FALSE(KeloSDKCore::getInstance().isScreenShown());
  EXPECT_EQ(game->cancels, 0);
}

struct RefusedPayCase {
  const char* name;
  std::string params;  // "" for none
  // Runs before the page is opened, to alter the settings or the app's plist; an empty function
  // means no preparation. It takes a PayTest because the derived fixture is declared further down,
  // and the lambdas cast to it.
  std::function<void(PayTest&)> prepare;
  const char* logLine;  // nullptr: none expected
};

void PrintTo(const RefusedPayCase& c, std::ostream* os) { *os << c.name; }

// The helpers are public because the lambdas in the table call them from outside the class.
class AlipayRefusedTest : public PayTest, public ::testing::WithParamInterface<RefusedPayCase> {
 public:
  void setKey(const std::string& key) {
    testSettings.mutableSettings().orderSigningKey = key;
    testSettings.install();
  }
  // A JSON null removes the URL types entirely; another value replaces them. It starts from the
  // default plist, so the app's other entries stay as they are and the refusal can come from the
  // scheme alone.
  void dropSchemes(const json& urlTypes) {
    json info = defaultInfoPlist();
    if (urlTypes.is_null()) {
      info.erase("CFBundleURLTypes");
    } else {
      info["CFBundleURLTypes"] = urlTypes;
    }
    writeInfoPlist(info);
  }
};

TEST_P(AlipayRefusedTest, ClientIsNotCalled) {
  const RefusedPayCase& c = GetParam();
  if (c.prepare) c.prepare(*this);
  auto page = openPayPage();
  std::string query = "type=2&paytype=alipay";
  if (!c.params.empty()) query += "&params=" + c.params;
  ASSERT_FALSE(send(*page, "kelo://doPay?" + query + "#onPay"));
  // Empty events, not merely empty payments: the client must not even be asked to go full screen
  // for a payment that cannot start.
  EXPECT_TRUE(alipay->events.empty());
  // The page gets the same answer as for a payment that did start, so it cannot tell a refusal
  // from it; the log is where the reason appears.
  EXPECT_EQ(hl::scripts(*page).back(), "onPay(null);");
  if (c.logLine) {
    EXPECT_TRUE(log().contains(c.logLine)) << c.name;
  }
  // The key never shows in the log.
  for (const auto& line : log().lines())
    EXPECT_EQ(line.find(testSettings.keys().orderSigning.privateKeyBase64.substr(40, 40)), std::string::npos);
}

const std::string kGoodParams = pageParams({{"orderinfo", kOrder}});

// The first five cases have params without a usable orderinfo and expect no particular log line.
// The last three have good params but an app that cannot pay, through its key or its URL scheme,
// and must say so in the log.
INSTANTIATE_TEST_SUITE_P(
    Refused, AlipayRefusedTest,
    ::testing::Values(
        RefusedPayCase{"no_params", "", {}, nullptr},
        RefusedPayCase{"params_not_json", encodeURIComponent(encodeURIComponent("orderinfo=x")), {}, nullptr},
        RefusedPayCase{"params_bad_escape", "%E5%25", {}, nullptr},
        RefusedPayCase{"no_orderinfo", pageParams({{"order", kOrder}}), {}, nullptr},
        RefusedPayCase{"orderinfo_not_a_string", pageParams({{"orderinfo", {{"a", 1}}}}), {}, nullptr},
        RefusedPayCase{"unreadable_signing_key", kGoodParams,
                       [](PayTest& t) { static_cast<AlipayRefusedTest&>(t).setKey("bm90IGEga2V5"); },
                       "rsa_private read error : private key is NULL"},
        RefusedPayCase{"no_url_types", kGoodParams,
                       [](PayTest& t) { static_cast<AlipayRefusedTest&>(t).dropSchemes(nullptr); },
                       "URL scheme"},
        RefusedPayCase{"url_type_without_schemes", kGoodParams,
                       [](PayTest& t) {
                         // One URL type is present but holds no schemes, so looking for the first
                         // scheme must survive an entry without the list, not just an absent
                         // array.
                         static_cast<AlipayRefusedTest&>(t).dropSchemes(json::array({json::object()}));
                       },
                       "URL scheme"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- paymentResult -----------------------------------------------------------------

struct ResultCase {
  const char* name;
  std::function<std::string(const test::TestSettings&)> resultString;
  // The status as the game gets it, as text; a result that cannot be read gives "0".
  std::string status;
  std::string message;
  bool valid;
};

// The text a successful payment signs: the order followed by the success flag. The signature is
// made over this string, so a change to a single character invalidates it.
const std::string kResultText = std::string(kOrder) + "&success=\"true\"";

std::string signedWith(const std::string& text, const std::string& privateKey) {
  auto signature = RsaKeys::signSha1(text, privateKey);
  // A failed signing gives an empty signature, which makes the cases that expect a valid one fail
  // instead of reading an empty optional.
  return signature ? MyBase64::encode(*signature) : std::string();
}

// The signature goes in as plain Base64, without the percent-escapes used in the order sent to the
// client. What is verified is the part before "&sign=".
std::string keyValueResult(const std::string& text, const std::string& signature) {
  return "resultStatus={9000};memo={处理成功};result={" + text + "&sign=\"" + signature + "\"&sign_type=\"RSA\"}";
}

void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

class PaymentResultTest : public PayTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(PaymentResultTest, GameHearsTheStatusAndWhetherTheSignatureVerified) {
  const ResultCase& c = GetParam();
  auto page = openPayPage();
  // Given straight to the page with no doPay before it, so these cases cover the reading and the
  // verifying of a result. The outcome for an order is tested in PayEndingTest.
  page->paymentResult(c.resultString(testSettings));
  // Exactly one message even for unreadable text: the game is told of a failed payment rather than
  // left without an answer.
  ASSERT_EQ(game->results.size(), 1u);
  const KeloPayResult& told = game->results[0];
  EXPECT_EQ(told.channel, "alipay");
  EXPECT_EQ(told.status, c.status);
  EXPECT_EQ(told.message, c.message);
  EXPECT_EQ(told.signatureValid, c.valid);
  // Unlike UnionPay, an Alipay result shows no alert.
  EXPECT_TRUE(platform::shownAlerts().empty());
  EXPECT_TRUE(hl::scripts(*page).empty());  // nothing goes back to the page
}

// The status is passed on as the client gave it, even when the signature does not verify, so a
// 9000 by itself is no proof of payment; the game has to look at signatureValid or the outcome.
// Status 6001 occurs with two different memos, which is why the message is compared as well.
INSTANTIATE_TEST_SUITE_P(
    Results, PaymentResultTest,
    ::testing::Values(
        ResultCase{"key_value_9000_valid",
                   [](const test::TestSettings& s) {
                     return keyValueResult(kResultText, signedWith(kResultText, s.keys().alipaySandbox.privateKeyBase64));
                   },
                   "9000", "处理成功", true},
        ResultCase{"json_9000_valid",
                   [](const test::TestSettings& s) {
                     std::string sig = signedWith(kResultText, s.keys().alipaySandbox.privateKeyBase64);
                     // The same result as JSON, with the fields one level down under "memo". Here
                     // sign_type stands before sign, so the parser may not rely on their order to
                     // find the signed text.
                     json r = {{"memo",
                                {{"ResultStatus", "9000"},
                                 {"memo", ""},
                                 {"result", kResultText + "&sign_type=\"RSA\"&sign=\"" + sig + "\""}}}};
                     return r.dump();
                   },
                   "9000", "", true},
        ResultCase{"tampered_text",
                   [](const test::TestSettings& s) {
                     std::string sig = signedWith(kResultText, s.keys().alipaySandbox.privateKeyBase64);
                     std::string tampered = kResultText;
                     // The signature was made for 6.00 and the amount is changed afterwards to
                     // 0.01, which has the same length, so nothing but the signature can reveal
                     // the change.
                     tampered.replace(tampered.find("6.00"), 4, "0.01");
                     return keyValueResult(tampered, sig);
                   },
                   "9000", "处理成功", false},
        ResultCase{"signed_with_another_key",
                   [](const test::TestSettings& s) {
                     return keyValueResult(kResultText, signedWith(kResultText, s.keys().orderSigning.privateKeyBase64));
                   },
                   "9000", "处理成功", false},
        ResultCase{"9000_without_signature",
                   [](const test::TestSettings&) { return std::string("resultStatus={9000};memo={};result={}"); },
                   "9000", "", false},
        ResultCase{"signature_not_base64",
                   [](const test::TestSettings&) { return keyValueResult(kResultText, "%%%"); }, "9000", "处理成功",
                   false},
        ResultCase{"client_cancel",
                   [](const test::TestSettings&) {
                     return std::string("resultStatus={6001};memo={用户中途取消};result={}");
                   },
                   "6001", "用户中途取消", false},
        ResultCase{"client_network_error",
                   [](const test::TestSettings&) {
                     return std::string("resultStatus={6001};memo={网络连接错误};result={}");
                   },
                   "6001", "网络连接错误", false},
        ResultCase{"client_no_app",
                   [](const test::TestSettings&) {
                     return std::string("resultStatus={7001};memo={本地没有安装支付宝客户端};result={}");
                   },
                   "7001", "本地没有安装支付宝客户端", false},
        ResultCase{"garbage", [](const test::TestSettings&) { return std::string("}{;=garbage"); }, "0", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PayTest, UnreadableAlipayPublicKeyMakesA9000NotValid) {
  // Built before the settings change, with a correct signature. The unreadable public key is then
  // the one possible reason for the result not being valid.
  std::string good = keyValueResult(kResultText, signedWith(kResultText, testSettings.keys().alipaySandbox.privateKeyBase64));
  testSettings.mutableSettings().alipayPublicKey = "bm90IGEga2V5";
  testSettings.install();
  auto page = openPayPage();
  page->paymentResult(good);
  ASSERT_EQ(game->results.size(), 1u);
  EXPECT_EQ(game->results[0].status, "9000");
  EXPECT_FALSE(game->results[0].signatureValid);
}

TEST_F(PayTest, GameWithoutThePayResultMessageIsLeftAlone) {
  // Replaces the delegate that the fixture set. The fixture's own game still exists, and the last
  // line checks that it no longer hears anything.
  KeloSDKCore::getInstance().setDelegate(std::make_shared<LoginOnlyGame>());
  auto page = openPayPage();
  page->paymentResult(keyValueResult(kResultText, signedWith(kResultText, testSettings.keys().alipaySandbox.privateKeyBase64)));
  KeloSDKCore::getInstance().unionPayResult("success");
  ASSERT_EQ(platform::shownAlerts().size(), 1u);  // the specified alert still shows
  EXPECT_EQ(platform::shownAlerts()[0]->message(), "支付结果：success");
  EXPECT_TRUE(game->results.empty());
}

// ---- the sandbox cashiers of the development server, without a display -----------------
//
// The sandbox clients open the cashier page in a web view over the key window;
// here the test plays the page: it asks the server's routes in process, as the
// page's script would, and ends with the kelo-sandbox:// navigation.

class SandboxCashierTest : public PayTest {
 protected:
  void SetUp() override {
    // The base SetUp installs the recording clients, so it has to run before the sandbox clients
    // replace them further down.
    PayTest::SetUp();
    DevServerOptions options;
    // Port 0 lets the system choose a free port, so tests can run side by side. The address is
    // therefore known only after start(), and the sandbox clients are installed after it.
    options.port = 0;
    options.logRequests = false;
    server = std::make_unique<DevServer>();
    std::string error;
    ASSERT_TRUE(server->start(testSettings.settings(), testSettings.serverSettings(), options, &error)) << error;
    installSandboxPaymentClients(SdkContext::current().environment(), server->baseUrl());
    // Registering also logs the player in: the reply carries the access token that createOrder
    // sends with its requests.
    DevResponse login = post("/api/register", {{"username", "payer"}, {"password", "secret-payer"}});
    ASSERT_EQ(login.status, 200) << login.body;
    token = parseJson(login.body).value_or(json::object()).value("access_token", "");
  }
  void TearDown() override {
    // The reverse of SetUp: the server, which was started with the fixture's settings, goes before
    // the fixture is taken down.
    server.reset();
    PayTest::TearDown();
  }

  // An order of the player for the order the page shows, as the page asks for it.
  DevResponse createOrder(json body) {
    body["access_token"] = token;
    // Ties the server's order to the one the page shows. The page must be opened first, because
    // that is when an order without a number gets one.
    body["order_no"] = host->keloOrderInfo() ? host->keloOrderInfo()->orderNumber().value_or("") : "";
    return post("/api/order", body);
  }

  DevResponse post(const std::string& path, const json& body) {
    DevRequest request;
    request.method = "POST";
    request.path = path;
    request.body = body.dump();
    request.contentType = "application/json";
    // The request goes straight to the server's dispatcher, so the reply is there when the call
    // returns and the test needs no waiting.
    return server->dispatch(request);
  }

  // The cashier sheet the sandbox client put over the key window.
  std::shared_ptr<platform::WebView> cashierSheet() {
    // Looks at the window's direct subviews alone. The pay page is a web view too, but it lies
    // deeper, inside the SDK's host view, and so is not mistaken for the cashier.
    for (const auto& view : window->subviews())
      if (auto web = std::dynamic_pointer_cast<platform::WebView>(view)) return web;
    return nullptr;
  }

  // The value of one query item of the sheet's URL, form-decoded as the server reads it.
  static std::optional<std::string> queryItem(const std::string& url, const std::string& key) {
    auto q = url.find('?');
    if (q == std::string::npos) return std::nullopt;
    std::string query = url.substr(q + 1);
    // Ends because the last item sets end to the size and pos to one beyond it. For key "order" in
    // "scheme=kelodemo&order=x", the first item does not match, pos moves to 16, and the second
    // yields "x".
    for (std::size_t pos = 0; pos <= query.size();) {
      std::size_t end = query.find('&', pos);
      if (end == std::string::npos) end = query.size();
      std::string item = query.substr(pos, end - pos);
      // The '=' is part of the comparison, so "order" does not match an item such as "order_no=1".
      if (item.rfind(key + "=", 0) == 0) return percentDecode(item.substr(key.size() + 1));
      pos = end + 1;
    }
    return std::nullopt;
  }

  // The cashier page's ending: kelo-sandbox://result?value=encodeURIComponent(result).
  void finishCashier(const std::string& result) {
    auto sheet = cashierSheet();
    ASSERT_NE(sheet, nullptr);
    std::weak_ptr<platform::WebView> watched = sheet;
    // The test gives up its own reference and keeps a plain pointer for the call, so that the weak
    // pointer shows what the client does. If the window had been the last owner, taking the sheet
    // off it would destroy the view in the middle of its own navigation callback.
    platform::WebView* raw = sheet.get();
    sheet.reset();
    EXPECT_FALSE(hl::offerNavigation(*raw, "kelo-sandbox://result?value=" + encodeURIComponent(result)));
    EXPECT_EQ(cashierSheet(), nullptr);   // taken off the window at once
    EXPECT_FALSE(watched.expired());      // but alive until the decision has returned
    // The delayed release happens when the loop runs. If the view were still alive after this, the
    // client would be keeping finished cashiers.
    runUntilIdle();
    EXPECT_TRUE(watched.expired());
  }

  // Creates an Alipay order on the server and pays it from the pay page; the
  // signed order string the cashier was opened with.
  std::string startAlipay(const std::shared_ptr<KeloWebView>& page) {
    // The subject contains a '+', which must pass through the order, the double encoding and the
    // cashier's URL without turning into a space.
    DevResponse order = createOrder({{"amount", "6"}, {"channel", "alipay"}, {"subject", "凯乐币+100"}});
    EXPECT_EQ(order.status, 200) << order.body;
    std::string orderinfo = parseJson(order.body).value_or(json::object()).value("orderinfo", "");
    EXPECT_FALSE(orderinfo.empty());
    EXPECT_FALSE(send(*page, "kelo://doPay?type=2&paytype=alipay&params=" + pageParams({{"orderinfo", orderinfo}})));
    auto sheet = cashierSheet();
    // The function returns a value, so ASSERT cannot be used. The failure is added by hand, and
    // the empty string tells the caller that there is no order to go on with.
    if (!sheet || hl::loads(*sheet).empty()) {
      ADD_FAILURE() << "no cashier sheet";
      return "";
    }
    const std::string url = hl::loads(*sheet)[0].url;
    EXPECT_EQ(url.rfind(server->baseUrl() + "/sandbox/alipay/cashier?", 0), 0u) << url;
    EXPECT_EQ(queryItem(url, "scheme"), "kelodemo");
    auto signedOrder = queryItem(url, "order");
    EXPECT_TRUE(signedOrder.has_value());
    if (signedOrder) {
      // The server's order must stand unchanged at the front, with the signature appended;
      // otherwise the server could not verify what it receives.
      EXPECT_EQ(signedOrder->rfind(orderinfo + "&sign=\"", 0), 0u);
    }
    return signedOrder.value_or("");
  }

  // Plays the cashier's button. The server answers 200 for a cancellation too and puts the outcome
  // in the result text. The SDK learns of it later, when finishCashier hands that text over.
  std::string confirmAlipay(const std::string& signedOrder, const std::string& action) {
    DevResponse reply = post("/sandbox/alipay/confirm", {{"order", signedOrder}, {"action", action}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    return parseJson(reply.body).value_or(json::object()).value("result", "");
  }

  std::unique_ptr<DevServer> server;
  std::string token;
};

TEST_F(SandboxCashierTest, ConfirmedAlipayPaymentIs9000WithAResultTheSdkVerifies) {
  auto page = openPayPage();
  std::string signedOrder = startAlipay(page);
  ASSERT_FALSE(signedOrder.empty());

  std::string result = confirmAlipay(signedOrder, "confirm");
  // The server's result layout is the one the SDK's parser reads.
  AlipayResult parsed = parseAlipayResult(result);
  EXPECT_EQ(parsed.status, 9000) << result;
  ASSERT_TRUE(parsed.resultText && parsed.signature) << result;
  EXPECT_EQ(parsed.signType, "RSA");
  auto split = alipay::splitSignedOrder(signedOrder);
  ASSERT_TRUE(split.has_value());
  // The result repeats the paid order from its first character, which lets the SDK match the
  // result to the payment it started.
  EXPECT_EQ(parsed.resultText->rfind(split->order, 0), 0u);
  // Verified directly with the public key from the settings, before the SDK sees the result, so a
  // failure here points to the server's signing and not to the SDK's handling.
  EXPECT_TRUE(RsaKeys::verifySha1Base64(*parsed.resultText, *parsed.signature, testSettings.settings().alipayPublicKey));

  finishCashier(result);
  ASSERT_EQ(game->results.size(), 1u);
  EXPECT_EQ(game->results[0].channel, "alipay");
  EXPECT_EQ(game->results[0].status, "9000");
  EXPECT_TRUE(game->results[0].signatureValid);
  EXPECT_EQ(game->results[0].outcome, KeloPayOutcome::Paid);
  // The "?" makes the test fail if the order has lost its number; with "" two absent numbers would
  // count as equal.
  EXPECT_EQ(game->results[0].orderNumber, host->keloOrderInfo()->orderNumber().value_or("?"));
  // The game order is paid: the server takes it no more, on either channel.
  for (const char* channel : {"alipay", "unionpay"}) {
    DevResponse again = createOrder({{"amount", "6"}, {"channel", channel}, {"subject", "凯乐币+100"}});
    // Refused for UnionPay as well, although the payment went through Alipay: both requests carry
    // the same game order number, and that is what has been paid.
    EXPECT_EQ(again.status, 409) << channel;
    EXPECT_EQ(parseJson(again.body).value_or(json::object()).value("error", ""), "already_paid");
  }
}

TEST_F(SandboxCashierTest, CancelledAlipayPaymentIs6001) {
  auto page = openPayPage();
  std::string signedOrder = startAlipay(page);
  std::string result = confirmAlipay(signedOrder, "cancel");
  // The cancellation text is parsed on its own first, which separates a wrong reply from the
  // server from a fault in passing it on.
  EXPECT_EQ(parseAlipayResult(result).status, 6001) << result;
  finishCashier(result);
  ASSERT_EQ(game->results.size(), 1u);
  EXPECT_EQ(game->results[0].status, "6001");
  EXPECT_FALSE(game->results[0].signatureValid);
}

TEST_F(SandboxCashierTest, UnionPayPaymentShowsTheServersWord) {
  auto page = openPayPage();
  DevResponse order = createOrder({{"amount", "3"}, {"channel", "unionpay"}});
  ASSERT_EQ(order.status, 200) << order.body;
  std::string tn = parseJson(order.body).value_or(json::object()).value("tn", "");
  ASSERT_FALSE(tn.empty());
  ASSERT_FALSE(send(*page, "kelo://doPay?type=2&paytype=unionpay&params=" + pageParams({{"tn", tn}})));
  ASSERT_NE(cashierSheet(), nullptr);
  // at(0) throws if the sheet has loaded nothing, which ends the test with a failure; plain
  // indexing would be undefined.
  const std::string url = hl::loads(*cashierSheet()).at(0).url;
  EXPECT_EQ(url.rfind(server->baseUrl() + "/sandbox/unionpay/cashier?", 0), 0u) << url;
  EXPECT_EQ(queryItem(url, "tn"), tn);
  EXPECT_EQ(queryItem(url, "mode"), "00");
  // The alert belongs to the result, so none may appear while the cashier is still open.
  EXPECT_TRUE(platform::shownAlerts().empty());

  DevResponse reply = post("/sandbox/unionpay/confirm", {{"tn", tn}, {"action", "confirm"}});
  std::string word = parseJson(reply.body).value_or(json::object()).value("result", "");
  EXPECT_EQ(word, "success");
  // For UnionPay the cashier returns the bare word, which passes through the facade to the alert
  // and then to the game.
  finishCashier(word);
  ASSERT_EQ(platform::shownAlerts().size(), 1u);
  EXPECT_EQ(platform::shownAlerts()[0]->message(), "支付结果：success");
  ASSERT_EQ(game->results.size(), 1u);
  EXPECT_EQ(game->results[0].status, "success");
}

}  // namespace
}  // namespace kelo
