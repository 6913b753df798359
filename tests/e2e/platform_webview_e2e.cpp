// The GTK backend with a real WebKit web view: bridge navigations reach the
// delegate and are refused, answers evaluated in the page come back, alerts
// reach the delegate, transitions end, windows can be photographed.
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/backend.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/url.h"
#include "platform/web_view.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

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
      webView.loadRequest(
          {URL::fileURLWithPath((folder_ / url->host().value_or("") / url->path().substr(1)).string()).absoluteString()});
    return false;
  }
  void webViewDidFinishLoad(WebView& webView) override { finished.push_back(webView.currentURL()); }
  void webViewDidFailLoad(WebView&, const Error& error) override { failures.push_back(error.localizedDescription); }
  void webViewRunJavaScriptAlert(WebView&, const std::string& message) override { alerts.push_back(message); }

  bool sawBridge(const std::string& prefix) const {
    for (const auto& seen : bridge)
      if (seen.url.rfind(prefix, 0) == 0) return true;
    return false;
  }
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

class StopRecorder : public TransitionDelegate {
 public:
  void animationDidStop(const Transition&, bool finished) override { stops.push_back(finished); }
  std::vector<bool> stops;
};

class GtkWebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(installGtkBackend({Rect{0, 0, 480, 320}, "e2e"})) << "needs a display: run under xvfb-run -a";
    char pattern[] = "/tmp/kelo-gtk-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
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
    if (window_) Application::shared().removeWindow(window_.get());
    window_.reset();
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }

  std::string writePage(const std::string& name, const std::string& html) {
    std::ofstream(folder_ / name) << html;
    return URL::fileURLWithPath((folder_ / name).string()).absoluteString();
  }

  fs::path folder_;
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
  webView_->loadRequest({page});

  ASSERT_TRUE(runUntil([&] { return delegate_->sawBridge("kelo://seen"); }, 20)) << "no answer from the page";
  ASSERT_GE(delegate_->bridge.size(), 2u);
  EXPECT_EQ(delegate_->bridge[0].url, "kelo://ping?x=1#cb");
  EXPECT_EQ(delegate_->bridge[1].url, "kelo://seen?value=pong");
  EXPECT_EQ(delegate_->bridge[0].source.frameOrigin, "file://");
  EXPECT_TRUE(delegate_->bridge[0].source.mainFrame);
  // The refused navigations leave the page in place: one finished load, no failure.
  runUntil([] { return false; }, 0.3);
  EXPECT_EQ(delegate_->finished, std::vector<std::string>{page});
  EXPECT_TRUE(delegate_->failures.empty());
  EXPECT_EQ(webView_->currentURL(), page);
}

TEST_F(GtkWebViewTest, CachePageLoadedFromNativeResolvesToAFile) {
  fs::create_directories(folder_ / "pkg");
  std::string file = writePage("pkg/index.html", R"(<html><body><script>
    window.onload = function () { location.href = "kelo://loaded#x"; };
  </script></body></html>)");
  webView_->loadRequest({"cache://pkg/index.html"});

  ASSERT_TRUE(runUntil([&] { return delegate_->sawBridge("kelo://loaded"); }, 20));
  EXPECT_EQ(delegate_->bridge.front().url, "cache://pkg/index.html");
  EXPECT_EQ(delegate_->finished, std::vector<std::string>{file});
  EXPECT_TRUE(delegate_->failures.empty());
}

TEST_F(GtkWebViewTest, PageAlertReachesTheDelegateAndThePageGoesOn) {
  std::string page = writePage("alert.html", R"(<html><body><script>
    window.onload = function () { alert('hi'); location.href = "kelo://after-alert"; };
  </script></body></html>)");
  webView_->loadRequest({page});

  ASSERT_TRUE(runUntil([&] { return delegate_->sawBridge("kelo://after-alert"); }, 20));
  EXPECT_EQ(delegate_->alerts, std::vector<std::string>{"hi"});
}

// A frame of another site asking for a bridge command is told apart from the page.
TEST_F(GtkWebViewTest, NavigationFromAForeignFrameNamesItsOrigin) {
  SoupServer* server = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(
      server, "/frame.html",
      [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
        static const char body[] =
            "<html><body><script>location.href = 'kelo://fromframe';</script></body></html>";
        soup_server_message_set_status(message, 200, nullptr);
        soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, body, sizeof body - 1);
      },
      nullptr, nullptr);
  GError* error = nullptr;
  ASSERT_TRUE(soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error));
  GSList* uris = soup_server_get_uris(server);
  ASSERT_NE(uris, nullptr);
  int port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  std::string origin = "http://127.0.0.1:" + std::to_string(port);

  std::string page = writePage("frames.html", "<html><body><iframe src=\"" + origin +
                                                  "/frame.html\"></iframe></body></html>");
  webView_->loadRequest({page});
  bool seen = runUntil([&] { return delegate_->sawBridge("kelo://fromframe"); }, 20);
  g_object_unref(server);
  ASSERT_TRUE(seen);
  const Seen* fromFrame = delegate_->find("kelo://fromframe");
  EXPECT_EQ(fromFrame->source.frameOrigin, origin);
  EXPECT_FALSE(fromFrame->source.mainFrame);
}

TEST_F(GtkWebViewTest, TransitionsEndOnTheFrameClockAndAReplacedOneReportsUnfinished) {
  auto recorder = std::make_shared<StopRecorder>();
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
  EXPECT_EQ(recorder->stops, (std::vector<bool>{false, true}));
}

TEST_F(GtkWebViewTest, SnapshotOfAWindowShowingAPage) {
  std::string page = writePage("red.html", "<html><body style='background:#c00'>snapshot</body></html>");
  webView_->loadRequest({page});
  ASSERT_TRUE(runUntil([&] { return !delegate_->finished.empty(); }, 20));
  fs::path png = folder_ / "shot.png";
  ASSERT_TRUE(snapshotWindow(*window_, png.string()));
  std::ifstream in(png, std::ios::binary);
  std::string magic(8, '\0');
  in.read(magic.data(), 8);
  EXPECT_EQ(magic, std::string("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace
