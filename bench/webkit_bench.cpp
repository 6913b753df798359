// Bridge round trips, page showing and resident memory in real WebKit (run
// under xvfb-run -a). The SDK runs on the GTK backend; its floors are bare
// WebKitWebViews driven through the WebKitGTK API directly, loading the same
// page from the same folder.
//
//   kelo_bench_webkit bridge [--rounds N] [--count N]   round trips and page showing
//   kelo_bench_webkit rss-sdk  [--count N]              memory of the SDK showing the page
//   kelo_bench_webkit rss-bare [--count N]              memory of a bare web view showing it
#include <unistd.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchPage.h"
#include "bench/BenchSupport.h"
#include "platform/alert_view.h"
#include "platform/app_environment.h"
#include "platform/application.h"
#include "platform/device.h"
#include "platform/gtk/gtk_backend.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/facade/KeloSDKCore.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/util/Settings.h"

namespace fs = std::filesystem;

namespace kelo::bench {
namespace {

// Seconds that one wait may last before the run is given up. It covers a whole round, so a large
// --count still has to finish within it.
constexpr double kTimeout = 120;
// Used for the GTK backend, the SDK's window and the bare window, so both sides lay the page out
// at the same size.
const platform::Rect kScreen{0, 0, 480, 320};

// Leaves through std::exit, which unwinds nothing: destructors of the callers' local objects do
// not run on this path.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "kelo_bench_webkit: %s\n", message.c_str());
  std::exit(1);
}

// Lets the engine settle (paints, idle work) for a while.
void settle(double seconds) {
  // The condition only watches the clock, and the limit lies one second beyond it, so the
  // condition ends the wait: settle(2.0) stops at 2 s, with 3 s as the limit.
  double until = now() + seconds;
  platform::runUntil([&] { return now() >= until; }, seconds + 1);
}

// --- the bare floor: a WebKitWebView and nothing else ---

class BareView {
 public:
  // Every signal handler gets the raw `this` pointer, so the object must stay at one address. That
  // is why copying is deleted and why the destructor disconnects the handlers.
  BareView() {
    manager_ = webkit_user_content_manager_new();
    // The content manager can only be given to a web view at construction, hence g_object_new with
    // a property. The view takes its own reference; the one from the constructor call above stays
    // with manager_.
    webView_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager_, nullptr));
    webkit_settings_set_allow_file_access_from_file_urls(webkit_web_view_get_settings(webView_), TRUE);
    // The page posts to this handler as window.webkit.messageHandlers.bench. The name must match
    // the detail after "::" in the signal connected next.
    webkit_user_content_manager_register_script_message_handler(manager_, "bench", nullptr);
    g_signal_connect(manager_, "script-message-received::bench", G_CALLBACK(&BareView::onMessage), this);
    g_signal_connect(webView_, "decide-policy", G_CALLBACK(&BareView::onDecidePolicy), this);
    g_signal_connect(webView_, "load-changed", G_CALLBACK(&BareView::onLoadChanged), this);
    g_signal_connect(webView_, "script-dialog", G_CALLBACK(&BareView::onScriptDialog), this);
    window_ = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(kScreen.width),
                                static_cast<int>(kScreen.height));
    gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(webView_));
    gtk_window_present(GTK_WINDOW(window_));
  }
  ~BareView() {
    // Handlers go first, so that nothing emitted during teardown reaches a half-destroyed object.
    // The window holds the web view as its child, so webView_ must not be used after the window is
    // destroyed; the manager's own reference is dropped last.
    g_signal_handlers_disconnect_by_data(webView_, this);
    g_signal_handlers_disconnect_by_data(manager_, this);
    gtk_window_destroy(GTK_WINDOW(window_));
    g_object_unref(manager_);
  }
  BareView(const BareView&) = delete;
  BareView& operator=(const BareView&) = delete;

  void load(const std::string& uri) {
    // Cleared before the load starts, so that finished() speaks of this load and not of an earlier
    // one.
    finished_ = false;
    webkit_web_view_load_uri(webView_, uri.c_str());
  }
  bool finished() const { return finished_; }
  // Runs the script without waiting and without a completion callback. Whatever the page has to
  // report comes back through a signal, such as the alert that ends a round.
  void evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(webView_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
  // The answer a command gets (null when none is set).
  void setAnswer(const std::string& command, const std::string& value) { answers_[command] = value; }
  std::vector<std::string>& alerts() { return alerts_; }

 private:
  static gboolean onDecidePolicy(WebKitWebView* /*webView*/, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* self = static_cast<BareView*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || std::strncmp(uri, "kelo://", 7) != 0) return FALSE;
    webkit_policy_decision_ignore(decision);
    const char* host = uri + 7;
    std::size_t hostLength = std::strcspn(host, "?#/");
    const char* hash = std::strchr(uri, '#');
    // Without a callback in the fragment there is nobody to answer, but the navigation has already
    // been cancelled, so TRUE still reports it as handled.
    if (!hash || !hash[1]) return TRUE;
    // Returns a new string that must be freed with g_free, or null when the escapes are invalid.
    // The script below copies it before it is freed.
    char* callback = g_uri_unescape_string(hash + 1, nullptr);
    if (!callback) return TRUE;
    // The answer is pasted in as a JavaScript expression, unquoted, so setAnswer must be given
    // text that is valid as one, such as a JSON object.
    auto answer = self->answers_.find(std::string(host, hostLength));
    std::string script = std::string(callback) + "(" +
                         (answer == self->answers_.end() ? std::string("null") : answer->second) + ");";
    g_free(callback);
    self->evaluate(script);
    return TRUE;
  }

  // "answer" asks for benchAnswer(null); anything else for nothing.
  static void onMessage(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    // The converted text belongs to this function, so the comparison is finished before g_free and
    // only its result is kept.
    char* text = jsc_value_to_string(value);
    bool answer = text && std::strcmp(text, "answer") == 0;
    g_free(text);
    if (answer) static_cast<BareView*>(data)->evaluate("benchAnswer(null);");
  }

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // WebKit reports this event after a failed load as well, so finished_ means that loading has
    // ended.
    if (event == WEBKIT_LOAD_FINISHED) static_cast<BareView*>(data)->finished_ = true;
  }

  // The page reports a round's result with an alert. The text is queued for bareRound, and TRUE
  // tells WebKit the dialog is dealt with, so no dialog window appears and the script goes on.
  static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    const char* message = webkit_script_dialog_get_message(dialog);
    static_cast<BareView*>(data)->alerts_.push_back(message ? message : "");
    return TRUE;
  }

  // Holds a reference of its own, released in the destructor.
  WebKitUserContentManager* manager_ = nullptr;
  // Not owned here: the window keeps it alive as its child.
  WebKitWebView* webView_ = nullptr;
  GtkWidget* window_ = nullptr;
  std::map<std::string, std::string> answers_;
  std::vector<std::string> alerts_;
  bool finished_ = false;
};

// The bench page and the page helper beside it.
void writeBenchPage(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  // The stream is a temporary that closes at the end of this statement, so the page is fully
  // written before anything loads it.
  std::ofstream(path) << kBenchPage;
  std::error_code ec;
  // The error_code form keeps a failed copy from throwing, so it ends in fail() with a readable
  // message like the other errors.
  fs::copy_file(KELO_BRIDGE_JS, fs::path(path).parent_path() / "kelo-bridge.js", fs::copy_options::overwrite_existing, ec);
  if (ec) fail("cannot copy the page helper: " + ec.message());
}

// --- the SDK side ---

class GameDelegate : public KeloSdkDelegate {
 public:
  void loginCallback(const KeloNotification&) override {}
};

// A small game hosting the SDK. The constructor works in order: environment and settings, then the
// page file, then a visible window, and only then the SDK's start over the game's view. showLogin
// can be called repeatedly afterwards.
class SdkApp {
 public:
  explicit SdkApp(const std::string& root) {
    setUpApp(root);
    KeloSDKCore::getInstance().setSettings(benchSettings());
    platform::Device::getInstance().setSystemVersion("8.0");
    // The installed package "default": the login page is the bench page.
    pagePath_ = platform::documentsDirectory() + "/default/default.login.index.html";
    // The file has to be in place before showLogin, which is expected to open it as the login
    // page.
    writeBenchPage(pagePath_);

    window_ = std::make_shared<platform::Window>(kScreen);
    game_ = std::make_shared<platform::View>(kScreen);
    game_->setBackgroundColor(platform::Color::white());
    window_->addSubview(game_);
    window_->makeKeyAndVisible();
    KeloSDKCore::getInstance().initWithRootView(game_, std::make_shared<GameDelegate>(), false);
    // A fixed order is set before any page opens, so the order data is the same in each run.
    auto order = std::make_shared<KeloOrderInfo>();
    order->setAmount(std::string("6"));
    order->setPlayer(std::string("player-1"));
    order->setServer(std::string("s1"));
    order->setCode(std::string("order-0001"));
    KeloSDKCore::getInstance().keloSDKView()->setKeloOrderInfo(order);
  }

  const std::string& pagePath() const { return pagePath_; }
  std::string pageURI() const { return "file://" + pagePath_; }
  std::shared_ptr<KeloSDKView> host() const { return KeloSDKCore::getInstance().keloSDKView(); }

  // showLogin and wait until the page is visible; seconds taken.
  double showLogin(std::shared_ptr<KeloWebView>& page) {
    // The clock covers the showLogin call itself and the wait until the page is no longer hidden.
    // The page found on top is handed back through the parameter.
    double start = now();
    KeloSDKCore::getInstance().showLogin();
    page = std::dynamic_pointer_cast<KeloWebView>(host()->topmostWindow());
    if (!page) fail("showLogin opened no page");
    if (!platform::runUntil([&] { return !page->isHidden(); }, kTimeout)) fail("the login page never showed");
    return now() - start;
  }

 private:
  std::string pagePath_;
  std::shared_ptr<platform::Window> window_;
  std::shared_ptr<platform::View> game_;
};

// Stands between the platform web view and the SDK's page to time the SDK's
// own work per navigation (decision, command, answer handed to WebKit).
class TimingDelegate : public platform::WebViewDelegate {
 public:
  // Keeps the page alive while it forwards to it. bridgeMain installs this object as the page's
  // delegate and puts the page back when the rounds are done.
  explicit TimingDelegate(std::shared_ptr<KeloWebView> page) : page_(std::move(page)) {}
  bool webViewShouldStartLoad(platform::WebView& webView, const platform::URLRequest& request,
                              platform::NavigationType type) override {
    double start = now();
    // The page's own decision is passed on unchanged, so the timing does not alter which
    // navigations go ahead.
    bool allow = page_->webViewShouldStartLoad(webView, request, type);
    seconds += now() - start;
    ++calls;
    return allow;
  }
  // Load and alert callbacks are forwarded but left out of the totals, which cover navigation
  // decisions and posted messages.
  void webViewDidFinishLoad(platform::WebView& webView) override { page_->webViewDidFinishLoad(webView); }
  void webViewDidFailLoad(platform::WebView& webView, const platform::Error& error) override {
    page_->webViewDidFailLoad(webView, error);
  }
  void webViewRunJavaScriptAlert(platform::WebView& webView, const std::string& message) override {
    page_->webViewRunJavaScriptAlert(webView, message);
  }
  void webViewDidReceiveMessage(platform::WebView& webView, const std::string& message,
                                const platform::NavigationSource& sender) override {
    double start = now();
    page_->webViewDidReceiveMessage(webView, message, sender);
    seconds += now() - start;
    ++calls;
  }
  // Totals since the last reset; bridgeMain zeroes both before each round. With 0.05 s over 2000
  // calls the mean comes to 25 microseconds.
  double seconds = 0;
  long calls = 0;

 private:
  std::shared_ptr<KeloWebView> page_;
};

// Reads the figure after the prefix: "round:12.5" gives 12.5. Searching backwards from position 0
// can match only at the start, so this is a prefix test, and any other alert ends the run.
double parseRound(const std::string& message) {
  if (message.rfind("round:", 0) != 0) fail("unexpected alert: " + message);
  return std::atof(message.c_str() + 6);
}

// One round in the SDK's page: microseconds per round trip.
double sdkRound(KeloWebView& page, const std::string& mode, const std::string& command, int count) {
  // Alerts of an earlier round must go first, or the wait below would end at once with the old
  // figure.
  platform::clearShownAlerts();
  // Mode and command are put between single quotes without escaping, so they must contain no
  // quotes or backslashes; the variants in bridgeMain keep to plain letters.
  page.evaluateJavaScript("runRound('" + mode + "','" + command + "'," + std::to_string(count) + ");");
  std::optional<std::string> message;
  if (!platform::runUntil(
          [&] {
            // Alerts with other texts are passed over, so only the one that reports the round ends
            // the wait.
            for (const auto& alert : platform::shownAlerts()) {
              std::string text = alert->message().value_or("");
              if (text.rfind("round:", 0) == 0) {
                message = text;
                return true;
              }
            }
            return false;
          },
          kTimeout))
    fail("an SDK round never finished (" + command + ")");
  // The text has been copied into `message`, so the alerts can be dismissed and cleared before it
  // is parsed. This leaves none on screen for the next round.
  for (const auto& alert : platform::visibleAlerts()) alert->dismissWithClickedButtonIndex(0, false);
  platform::clearShownAlerts();
  return parseRound(*message);
}

// Counterpart of sdkRound with the same page script. The bare view queues its alerts itself, and
// the first one is taken as the result, whatever it says; parseRound rejects a wrong one.
double bareRound(BareView& view, const std::string& mode, const std::string& command, int count) {
  view.alerts().clear();
  view.evaluate("runRound('" + mode + "','" + command + "'," + std::to_string(count) + ");");
  if (!platform::runUntil([&] { return !view.alerts().empty(); }, kTimeout))
    fail("a bare round never finished (" + mode + " " + command + ")");
  return parseRound(view.alerts().front());
}

// The time includes building the web view and its window, and ends when loading has finished.
// Callers that repeat it reset the old view beforehand, so that its destruction is not measured.
double bareShow(std::unique_ptr<BareView>& view, const std::string& uri) {
  double start = now();
  view = std::make_unique<BareView>();
  view->load(uri);
  if (!platform::runUntil([&] { return view->finished(); }, kTimeout)) fail("the bare page never loaded");
  return now() - start;
}

// Runs in two stages. The first shows the page afresh in each round on both sides; the second
// keeps the last page and the last bare view and times bridge rounds in them.
int bridgeMain(int rounds, int count) {
  TempDir root("kelo-bench-webkit");
  SdkApp app(root.path());

  // Showing the page: interleaved, after one unmeasured warm-up of each.
  std::vector<double> sdkShow, bareShowTimes;
  std::shared_ptr<KeloWebView> page, previous;
  std::unique_ptr<BareView> bare;
  // Runs from 0 to rounds inclusive: 7 rounds make 8 passes, of which pass 0 is dropped, leaving 7
  // samples.
  for (int i = 0; i <= rounds; ++i) {
    // The last round's page is taken down here, outside the time showLogin measures.
    if (previous) previous->removeFromSuperview();
    double s = app.showLogin(page);
    previous = page;
    // Destroys the old view before bareShow starts its clock.
    bare.reset();
    double b = bareShow(bare, app.pageURI());
    if (i == 0) continue;
    sdkShow.push_back(s * 1e3);
    bareShowTimes.push_back(b * 1e3);
  }
  printSamples("page_show.sdk", "ms", sdkShow);
  printSamples("page_show.bare", "ms", bareShowTimes);

  // The bare floor answers the two value commands with the very text the SDK
  // gives, so both sides evaluate the same script.
  std::string orderAnswer = page->getOrderInfo(std::nullopt);
  std::string allInfoAnswer = page->getSDKAllInfo(std::nullopt);
  bare->setAnswer("getOrderInfo", orderAnswer);
  bare->setAnswer("getSDKAllInfo", allInfoAnswer);
  printNote("answer sizes: getOrderInfo " + std::to_string(orderAnswer.size()) + " bytes, getSDKAllInfo " +
            std::to_string(allInfoAnswer.size()) + " bytes (the bare floor answers with the same text)");

  struct Variant {
    std::string key, mode, command;
    bool sdk;
  };
  // In pairs: a figure and its floor.
  const std::vector<Variant> variants = {
      {"bridge.sdk_unknown", "nav", "benchUnknownCommand", true},
      {"bridge.bare_nav_unknown", "nav", "benchUnknownCommand", false},
      {"bridge.sdk_orderinfo", "nav", "getOrderInfo", true},
      {"bridge.bare_nav_orderinfo", "nav", "getOrderInfo", false},
      {"bridge.sdk_allinfo", "nav", "getSDKAllInfo", true},
      {"bridge.bare_nav_allinfo", "nav", "getSDKAllInfo", false},
      {"bridge.bare_message_handler", "msg", "", false},
      {"bridge.sdk_helper", "helper", "benchUnknownCommand", true},
      {"bridge.sdk_helper_burst", "helperburst", "benchUnknownCommand", true},
      {"bridge.bare_message_burst", "msgburst", "", false},
  };
  auto timing = std::make_shared<TimingDelegate>(page);
  // From here the page's callbacks pass through the timer, for the SDK variants of all rounds.
  page->setDelegate(timing);
  std::map<std::string, std::vector<double>> results;
  for (int i = 0; i <= rounds; ++i) {
    // Each figure and its floor side by side, the one measured first taking
    // turns: neither gains from coming after a quiet (or busy) variant.
    std::vector<Variant> order = variants;
    // Odd rounds swap the two members of each pair, so A B C D becomes B A D C. This relies on the
    // list holding an even number of entries, with partners next to each other.
    if (i % 2 == 1)
      for (std::size_t k = 0; k + 1 < order.size(); k += 2) std::swap(order[k], order[k + 1]);
    for (const auto& v : order) {
      // With the default count of 2000 the warm-up makes 200 round trips.
      int n = i == 0 ? count / 10 : count;  // round 0 warms up
      timing->seconds = 0;
      timing->calls = 0;
      double us = v.sdk ? sdkRound(*page, v.mode, v.command, n) : bareRound(*bare, v.mode, v.command, n);
      if (i == 0) continue;
      results[v.key].push_back(us);
      // The SDK's own share of a round trip: mean microseconds spent inside the page's callbacks.
      // The check on calls avoids dividing by zero when a variant caused none.
      if (v.sdk && timing->calls > 0) results[v.key + "_handler"].push_back(timing->seconds * 1e6 / timing->calls);
    }
  }
  for (const auto& v : variants) {
    printSamples(v.key, "us", results[v.key]);
    if (v.sdk) printSamples(v.key + "_handler", "us", results[v.key + "_handler"]);
  }
  // Makes the page its own delegate again, so its callbacks no longer go through the timer.
  page->setDelegate(std::static_pointer_cast<platform::WebViewDelegate>(page));
  return 0;
}

// Memory: the process showing the page, then after `count` more commands.
int rssMain(bool sdk, int count) {
  // Declared first and therefore destroyed last, after the app and the views that use files under
  // it.
  TempDir root("kelo-bench-rss");
  std::unique_ptr<SdkApp> app;
  std::shared_ptr<KeloWebView> page;
  std::unique_ptr<BareView> bare;
  if (sdk) {
    app = std::make_unique<SdkApp>(root.path());
    app->showLogin(page);
  } else {
    setUpApp(root.path());
    std::string path = platform::documentsDirectory() + "/default/default.login.index.html";
    writeBenchPage(path);
    bareShow(bare, "file://" + path);
  }
  // Start-up work would otherwise blur the first reading; the same pause precedes the second one.
  settle(2.0);
  pid_t self = ::getpid();
  std::string side = sdk ? "sdk" : "bare";
  // WebKit renders pages in helper processes, so the tree figure takes in the children while the
  // other covers this process alone.
  long treeBefore = residentTreeKiB(self), selfBefore = residentKiB(self);
  printSample("rss.page_tree." + side, "MiB", treeBefore / 1024.0);
  printSample("rss.page_ui." + side, "MiB", selfBefore / 1024.0);

  // Both sides run the same command the same number of times. The timing that the round returns is
  // ignored; only the memory left afterwards counts.
  if (sdk) {
    sdkRound(*page, "nav", "getSDKAllInfo", count);
  } else {
    // A constant answer of about the size of the SDK's all-info answer.
    bare->setAnswer("getSDKAllInfo", "{\"pad\":\"" + std::string(1400, 'x') + "\"}");
    bareRound(*bare, "nav", "getSDKAllInfo", count);
  }
  settle(2.0);
  long treeAfter = residentTreeKiB(self), selfAfter = residentKiB(self);
  // Growth is a signed difference, so memory given back shows as a negative figure: 204800 KiB
  // before and 203776 after prints as -1 MiB.
  printSample("rss.growth_tree." + side, "MiB", (treeAfter - treeBefore) / 1024.0);
  printSample("rss.growth_ui." + side, "MiB", (selfAfter - selfBefore) / 1024.0);
  return 0;
}

}  // namespace
}  // namespace kelo::bench

int main(int argc, char** argv) {
  using namespace kelo::bench;
  if (argc < 2) fail("usage: kelo_bench_webkit bridge|rss-sdk|rss-bare [--rounds N] [--count N]");
  std::string mode = argv[1];
  int rounds = 7, count = 2000;
  // Options come in pairs after the mode: in "bridge --rounds 3", i is 2 and the value is argv[3].
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (flag == "--count") count = std::atoi(argv[i + 1]);
    else fail("unknown option " + flag);
  }
  // Has to succeed before either side creates a window or a web view. Both modes need it, the bare
  // floor included.
  if (!platform::installGtkBackend({kScreen, "kelo bench"})) fail("needs a display: run under xvfb-run -a");
  if (mode == "bridge") return bridgeMain(rounds, count);
  if (mode == "rss-sdk") return rssMain(true, count);
  if (mode == "rss-bare") return rssMain(false, count);
  // fail() never returns, so main needs no return value here.
  fail("unknown mode " + mode);
}
