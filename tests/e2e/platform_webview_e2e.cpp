// The GTK backend with a real WebKit web view: bridge navigations reach the
// delegate and are refused, answers evaluated in the page come back, alerts
// reach the delegate, transitions end, windows can be photographed.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/backend.h"
#include "platform/controls.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/url.h"
#include "platform/web_view.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

URLRequest get(const std::string& url) {
  URLRequest request;
  request.url = url;
  return request;
}

// One refused navigation. The source is taken while the delegate is being asked, so it describes
// that request and not a later one.
struct Seen {
  std::string url;
  NavigationSource source;
};

// Refuses kelo:// and cache:// navigations and records them; answers
// kelo://ping with cb("pong"), and loads cache://PKG/FILE from the folder.
class RecordingDelegate : public WebViewDelegate {
 public:
  explicit RecordingDelegate(fs::path folder) : folder_(std::move(folder)) {}

  bool webViewShouldStartLoad(WebView& webView, const URLRequest& request, NavigationType) override {
    auto url = URL::parse(request.url);
    if (!url || (url->scheme() != "kelo" && url->scheme() != "cache")) return true;
    bridge.push_back({request.url, webView.navigationSource()});
    if (url->scheme() == "kelo" && url->host() == "ping" && url->fragment())
      webView.evaluateJavaScript(*url->fragment() + "(\"pong\");");
    if (url->scheme() == "cache")
      webView.loadRequest(get(
          URL::fileURLWithPath((folder_ / url->host().value_or("") / url->path().substr(1)).string()).absoluteString()));
    return false;
  }
  void webViewDidFinishLoad(WebView& webView) override { finished.push_back(webView.currentURL()); }
  void webViewDidFailLoad(WebView&, const Error& error) override { failures.push_back(error.localizedDescription); }
  void webViewRunJavaScriptAlert(WebView&, const std::string& message) override { alerts.push_back(message); }

  // rfind with position 0 can match only at the start of the string, so this is a prefix test.
  bool sawBridge(const std::string& prefix) const {
    for (const auto& seen : bridge)
      if (seen.url.rfind(prefix, 0) == 0) return true;
    return false;
  }
  // Gives the first match in order of arrival, or nullptr. The pointer goes into `bridge`, so it
  // must not be kept across a turn of the main loop: another recorded navigation may move the
  // vector's elements.
  const Seen* find(const std::string& prefix) const {
    for (const auto& seen : bridge)
      if (seen.url.rfind(prefix, 0) == 0) return &seen;
    return nullptr;
  }

  std::vector<Seen> bridge;
  std::vector<std::string> finished, failures, alerts;

 private:
  fs::path folder_;
};

// Keeps one flag for each transition that stopped, in the order they stopped, so a test can check
// both how each ended and which ended first.
class StopRecorder : public TransitionDelegate {
 public:
  void animationDidStop(const Transition&, bool finished) override { stops.push_back(finished); }
  std::vector<bool> stops;
};

class GtkWebViewTest : public ::testing::Test {
 protected:
  // A failed assertion here leaves the pointers below it null, and TearDown still runs.
  void SetUp() override {
    ASSERT_TRUE(installGtkBackend({Rect{0, 0, 480, 320}, "e2e"})) << "needs a display: run under xvfb-run -a";
    // Window, root view and web view share one size and origin, so a pixel in a snapshot has the
    // same coordinates as a point in any of the three views.
    window_ = std::make_shared<Window>(Rect{0, 0, 480, 320});
    root_ = std::make_shared<View>(Rect{0, 0, 480, 320});
    window_->addSubview(root_);
    window_->makeKeyAndVisible();
    webView_ = std::make_shared<WebView>(Rect{0, 0, 480, 320});
    delegate_ = std::make_shared<RecordingDelegate>(folder_);
    webView_->setDelegate(delegate_);
    root_->addSubview(webView_);
  }

  void TearDown() override {
    webView_.reset();
    root_.reset();
    // The window may be null if SetUp stopped early. Removal takes a raw pointer, so it comes
    // before the fixture gives up its own reference.
    if (window_) Application::getInstance().removeWindow(window_.get());
    window_.reset();
  }

  std::string writePage(const std::string& name, const std::string& html) {
    kelo::test::writeFile(folder_ / name, html);
    return URL::fileURLWithPath((folder_ / name).string()).absoluteString();
  }

  // Must stay declared before `folder_`, which is initialised from it. Members are destroyed in
  // reverse order, so the temporary folder also outlives the delegate and the views.
  kelo::test::TempFolder temp_{"kelo-gtk-e2e"};
  fs::path folder_ = temp_.path();
  std::shared_ptr<Window> window_;
  std::shared_ptr<View> root_;
  std::shared_ptr<WebView> webView_;
  std::shared_ptr<RecordingDelegate> delegate_;
};

TEST_F(GtkWebViewTest, BridgeNavigationIsRefusedAndTheAnswerReachesThePage) {
  std::string page = writePage("page.html", R"(<!doctype html><html><body><script>
    function cb(value) {
      document.title = "got " + value;
      location.href = "kelo://seen?value=" + encodeURIComponent(value);
    }
    window.onload = function () { location.href = "kelo://ping?x=1#cb"; };
  </script></body></html>)");
  webView_->loadRequest(get(page));

  ASSERT_TRUE(runUntil([&] { return delegate_->sawBridge("kelo://seen"); }, 20)) << "no answer from the page";
  // Guards the two indexed reads that follow.
  ASSERT_GE(delegate_->bridge.size(), 2u);
  EXPECT_EQ(delegate_->bridge[0].url, "kelo://ping?x=1#cb");
  EXPECT_EQ(delegate_->bridge[1].url, "kelo://seen?value=pong");
  EXPECT_EQ(delegate_->bridge[0].source.frameOrigin, "file://");
  EXPECT_TRUE(delegate_->bridge[0].source.mainFrame);
  // The refused navigations leave the page in place: one finished load, no failure.
  runUntil([] { return false; }, 0.5);
  // The half second with a condition that never holds gives a late load or failure time to be
  // recorded before these checks.
  EXPECT_EQ(delegate_->finished, std::vector<std::string>{page});
  EXPECT_TRUE(delegate_->failures.empty());
  EXPECT_EQ(webView_->currentURL(), page);
}

// The engine lowercases URL schemes: "KELO://" reaches the delegate as "kelo://".
TEST_F(GtkWebViewTest, SchemesReachTheDelegateInLowerCase) {
  std::string page = writePage("upper.html", R"(<!doctype html><html><body><script>
    window.onload = function () { location.href = "KELO://Upper?x=1#cb"; };
  </script></body></html>)");
  webView_->loadRequest(get(page));
  ASSERT_TRUE(runUntil([&] { return !delegate_->bridge.empty(); }, 20));
  // Only the scheme changes: the host keeps its capital U, and the query and fragment arrive
  // untouched.
  EXPECT_EQ(delegate_->bridge[0].url, "kelo://Upper?x=1#cb");
}

TEST_F(GtkWebViewTest, CachePageLoadedFromNativeResolvesToAFile) {
  fs::create_directories(folder_ / "pkg");
  std::string file = writePage("pkg/index.html", R"(<html><body><script>
    window.onload = function () { location.href = "kelo://loaded#x"; };
  </script></body></html>)");
  webView_->loadRequest(get("cache://pkg/index.html"));

  ASSERT_TRUE(runUntil([&] { return delegate_->sawBridge("kelo://loaded"); }, 20));
  EXPECT_EQ(delegate_->bridge.front().url, "cache://pkg/index.html");
  EXPECT_EQ(delegate_->finished, std::vector<std::string>{file});
  EXPECT_TRUE(delegate_->failures.empty());
}

TEST_F(GtkWebViewTest, PageAlertReachesTheDelegateAndThePageGoesOn) {
  std::string page = writePage("alert.html", R"(<html><body><script>
    window.onload = function () { alert('hi'); location.href = "kelo://after-alert"; };
  </script></body></html>)");
  webView_->loadRequest(get(page));

  // alert() holds up the script until it is dismissed, so this navigation shows that the alert was
  // both delivered and closed.
  ASSERT_TRUE(runUntil([&] { return delegate_->sawBridge("kelo://after-alert"); }, 20));
  EXPECT_EQ(delegate_->alerts, std::vector<std::string>{"hi"});
}

// Bridge navigations name the origin of the page that asked; a redirect from a
// server to a bridge URL has no page behind it.
TEST_F(GtkWebViewTest, NavigationSourceNamesTheAskingPage) {
  SoupServer* server = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(
      server, nullptr,
      [](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer) {
        // Just this path redirects; any other path gets the page whose script navigates to the
        // bridge.
        if (std::string(path) == "/redirect") {
          soup_server_message_set_redirect(message, 302, "kelo://redirected");
          return;
        }
        // Must be static: SOUP_MEMORY_STATIC makes libsoup use the bytes in place, after this
        // handler has returned. The length leaves out the terminating zero.
        static const char body[] = "<html><body><script>location.href = 'kelo://fromweb';</script></body></html>";
        soup_server_message_set_status(message, 200, nullptr);
        soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, body, sizeof body - 1);
      },
      nullptr, nullptr);
  GError* error = nullptr;
  // Port 0 lets the system pick a free port, which is why the real one is read back from the
  // server's URIs.
  ASSERT_TRUE(soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error));
  GSList* uris = soup_server_get_uris(server);
  ASSERT_NE(uris, nullptr);
  int port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  std::string origin = "http://127.0.0.1:" + std::to_string(port);

  struct Case {
    std::string load, bridge, expectedOrigin;
  } cases[] = {
      {origin + "/page.html", "kelo://fromweb", origin},
      {origin + "/redirect", "kelo://redirected", ""},
  };
  // Both cases share one delegate and its list, so each needs a bridge URL of its own; otherwise
  // the second would find the first one's entry.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.load);
    webView_->loadRequest(get(c.load));
    ASSERT_TRUE(runUntil([&] { return delegate_->sawBridge(c.bridge); }, 20));
    // The assertion above has established that a match exists, so find() does not return nullptr
    // here.
    EXPECT_EQ(delegate_->find(c.bridge)->source.frameOrigin, c.expectedOrigin);
  }
  g_object_unref(server);
}

TEST_F(GtkWebViewTest, TransitionsEndOnTheFrameClockAndAReplacedOneReportsUnfinished) {
  auto recorder = std::make_shared<StopRecorder>();
  // Each call puts a fresh 0.3 second transition on the same layer, with the one recorder as
  // delegate for all of them.
  auto slide = [&](const char* type, const char* subtype) {
    auto transition = std::make_shared<Transition>();
    transition->duration = 0.3;
    transition->type = type;
    transition->subtype = subtype;
    transition->delegate = recorder;
    webView_->layer().addAnimation(transition);
  };
  slide(kTransitionMoveIn, kTransitionFromRight);
  slide(kTransitionPush, kTransitionFromLeft);  // replaces the first
  ASSERT_TRUE(runUntil([&] { return recorder->stops.size() == 2; }, 5));
  // The replaced transition stops first and reports false; the second runs its 0.3 seconds and
  // reports true.
  EXPECT_EQ(recorder->stops, (std::vector<bool>{false, true}));
}

TEST_F(GtkWebViewTest, SnapshotShowsThePageWithAViewStackedOverIt) {
  auto badge = std::make_shared<View>(Rect{20, 10, 100, 50});
  badge->setBackgroundColor({0, 0, 1, 1});
  root_->addSubview(badge);
  std::string page = writePage("red.html", "<html><body style='background:#c00'>snapshot</body></html>");
  webView_->loadRequest(get(page));
  ASSERT_TRUE(runUntil([&] { return !delegate_->finished.empty(); }, 20));
  // A finished load is not yet a painted one: photograph until the page shows.
  fs::path png = folder_ / "shot.png";
  int width = 0, height = 0;
  std::vector<guchar> pixels;
  // Takes one picture and leaves its size and pixels in the variables above, so the checks after
  // the wait read the last picture that could be loaded.
  auto shoot = [&] {
    if (!snapshotWindow(*window_, png.string())) return false;
    GdkTexture* texture = gdk_texture_new_from_filename(png.c_str(), nullptr);
    if (!texture) return false;
    width = gdk_texture_get_width(texture), height = gdk_texture_get_height(texture);
    // Four bytes a pixel. The width is widened before multiplying so that the product is not
    // computed in int.
    pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
    gdk_texture_download(texture, pixels.data(), static_cast<gsize>(width) * 4);
    g_object_unref(texture);
    return pixels[(static_cast<std::size_t>(height / 2) * width + width / 2) * 4 + 2] > 0xa0;
  };
  // The result is not checked: if time runs out, the colour checks below fail on the last picture
  // and say more than a timeout would.
  runUntil(shoot, 10);
  ASSERT_FALSE(pixels.empty()) << "no snapshot";
  EXPECT_EQ(width, 480);
  EXPECT_EQ(height, 320);
  // At 480x320 the centre is (240, 160), so the offset is (160 * 480 + 240) * 4 = 308160. The
  // page's #c00 has a red of 0xcc, above the 0xa0 limit.
  const guchar* centre = &pixels[(static_cast<std::size_t>(height / 2) * width + width / 2) * 4];  // B, G, R, A
  EXPECT_GT(centre[2], 0xa0);
  EXPECT_LT(centre[1], 0x40);
  // The badge covers x from 20 to 119 and y from 10 to 59, so (70, 35) is its middle.
  const guchar* inBadge = &pixels[(static_cast<std::size_t>(35) * width + 70) * 4];
  EXPECT_GT(inBadge[0], 0xa0);
  EXPECT_LT(inBadge[2], 0x40);
  // Same row, ten pixels left of the badge's edge: the page must still show there, so the badge
  // covers no more than its frame.
  const guchar* leftOfBadge = &pixels[(static_cast<std::size_t>(35) * width + 10) * 4];
  EXPECT_GT(leftOfBadge[2], 0xa0);
}

// A web view's own subviews (the pay web view's close button) are drawn over
// its page and take the taps that land on them; taps elsewhere go to the page.
TEST_F(GtkWebViewTest, SubviewsOfAWebViewShowOverThePageAndTakeTheirTaps) {
  auto button = Button::buttonWithType(Button::kTypeCustom);
  // Covers x from 20 to 79 and y from 10 to 49. The point (50, 30) used below is its centre, and
  // (300, 200) lies well outside.
  button->setFrame(Rect{20, 10, 60, 40});
  button->setBackgroundColor({0, 0, 1, 1});
  int taps = 0;
  button->addTarget([&taps] { ++taps; });
  webView_->addSubview(button);
  std::string page = writePage("red.html", "<html><body style='background:#c00'>page</body></html>");
  webView_->loadRequest(get(page));
  ASSERT_TRUE(runUntil([&] { return !delegate_->finished.empty(); }, 20));
  // B, G, R, A of a snapshot; the theme draws the button its own way: it is
  // enough that the page's red is not there.
  int width = 0;
  std::vector<guchar> pixels;
  auto isPageRed = [&](int x, int y) {
    const guchar* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
    // Green and blue must be low as well, since a white, still unpainted page also has a high red
    // value.
    return p[2] > 0xa0 && p[1] < 0x40 && p[0] < 0x40;
  };
  // The engine paints its first frame a little after the load: take pictures until the page shows.
  for (int attempt = 0; attempt < 10; ++attempt) {
    fs::path png = folder_ / "shot.png";
    ASSERT_TRUE(snapshotWindow(*window_, png.string()));
    GdkTexture* texture = gdk_texture_new_from_filename(png.c_str(), nullptr);
    ASSERT_NE(texture, nullptr);
    width = gdk_texture_get_width(texture);
    pixels.assign(static_cast<std::size_t>(width) * gdk_texture_get_height(texture) * 4, 0);
    gdk_texture_download(texture, pixels.data(), static_cast<gsize>(width) * 4);
    g_object_unref(texture);
    if (isPageRed(300, 200)) break;
  }
  // Comes before the button check on purpose: once the page is known to be painted, a point that
  // is not red can be put down to the button.
  ASSERT_TRUE(isPageRed(300, 200)) << "the page never showed";
  EXPECT_FALSE(isPageRed(50, 30)) << "the button is not drawn over the page";

  EXPECT_TRUE(tapAt(*window_, {50, 30}));
  EXPECT_EQ(taps, 1);
  // The count checked next must stay at 1: a tap outside the button's frame may not run its
  // action.
  EXPECT_FALSE(tapAt(*window_, {300, 200}));  // the page is there, not a button
  EXPECT_EQ(taps, 1);
}

}  // namespace
