// A game that owns its GTK window and frame loop: the SDK is laid over the
// window the game already shows, pumped once a frame, and lets the game's
// widgets take input wherever no SDK screen is.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kelo/KeloGtk.h"
#include "kelo/KeloSDK.h"
#include "platform/app_environment.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/gtk/gtk_internal.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/facade/KeloSDKCore.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/util/Settings.h"

namespace fs = std::filesystem;

namespace kelo {
namespace {

class GameDelegate : public KeloSdkDelegate {
 public:
  void loginCallback(const KeloNotification&) override {}
  void screenShownCallback(KeloScreen screen) override { shown.push_back(screenName(screen)); }
  std::vector<std::string> shown;
};

constexpr const char* kLoginPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"></head>
<body style="background: #c03030"><p>login</p></body></html>)html";

// Whether `widget` is `ancestor` or lies inside it.
bool inside(GtkWidget* widget, GtkWidget* ancestor) {
  for (; widget; widget = gtk_widget_get_parent(widget))
    if (widget == ancestor) return true;
  return false;
}

// Pumps the loop once per frame as a game would, until done() holds (20 s at
// most); between frames the test waits for the next event, as a game waits
// for its next frame.
bool pumpUntil(const std::function<bool()>& done) {
  gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  guint frames = g_timeout_add(16, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && g_get_monotonic_time() < deadline) {
    gtk::pump();
    if (!done()) g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(frames);
  return done();
}

TEST(GameWindowE2E, TheSdkLiesOverTheGamesOwnWindow) {
  ASSERT_TRUE(gtk_init_check()) << "needs a display: run under xvfb-run -a";
  char pattern[] = "/tmp/kelo-game-window-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  fs::create_directories(root / "bundle");
  fs::create_directories(root / "data");
  ASSERT_TRUE(platform::writePropertyList((root / "bundle/Info.plist").string(),
                                          {{"KeloAPPID", "1001"}, {"KeloCID", "T1"}}));
  platform::setAppEnvironment({(root / "bundle").string(), (root / "data").string()});
  platform::Device::getInstance().setSystemVersion("8.0");
  Settings s;
  s.apiBaseUrl = "https://127.0.0.1:9";  // nothing listens: the start report fails quietly
  setSettings(s);
  fs::path page = fs::path(platform::documentsDirectory()) / "default/default.login.index.html";
  fs::create_directories(page.parent_path());
  std::ofstream(page) << kLoginPage;

  // The game's window, made and shown by the game before the SDK exists.
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 400);
  GtkWidget* gameButton = gtk_button_new_with_label("game");
  gtk_window_set_child(GTK_WINDOW(window), gameButton);
  gtk_window_present(GTK_WINDOW(window));
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(gameButton) && gtk_widget_get_width(window) > 0; }));

  auto rootView = gtk::attach(window);
  ASSERT_TRUE(rootView);
  auto delegate = std::make_shared<GameDelegate>();
  auto& sdk = KeloSDK::getInstance();
  sdk.initWithRootView(rootView, delegate, false);
  // Nothing shown yet: the game's button takes a tap in the middle.
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(gameButton); }));
  EXPECT_TRUE(inside(gtk_widget_pick(window, 320, 200, GTK_PICK_DEFAULT), gameButton));

  sdk.showLogin();
  EXPECT_TRUE(delegate->shown.empty());  // told once the page has been drawn
  auto pageView = std::dynamic_pointer_cast<KeloWebView>(KeloSDKCore::getInstance().keloSDKView()->topmostWindow());
  ASSERT_TRUE(pageView);
  ASSERT_TRUE(pumpUntil([&] { return !pageView->isHidden(); })) << "the login page never finished loading";
  GtkWidget* webWidget = platform::gtkimpl::holderOf(*pageView)->widget();
  ASSERT_TRUE(pumpUntil([&] {
    return gtk_widget_get_mapped(webWidget) && inside(gtk_widget_pick(window, 320, 200, GTK_PICK_DEFAULT), webWidget);
  })) << "the login page is not on top of the game's window";
  ASSERT_TRUE(pumpUntil([&] { return !delegate->shown.empty(); }));
  EXPECT_EQ(delegate->shown, std::vector<std::string>{"login"});
  EXPECT_TRUE(inside(webWidget, window));
  EXPECT_TRUE(inside(gameButton, window));  // the game's content stays, under the SDK
  EXPECT_GE(gtk_widget_get_width(webWidget), 600);
  EXPECT_TRUE(sdk.isScreenShown());

  gtk::shutdown();
  EXPECT_FALSE(sdk.isScreenShown());
  ASSERT_TRUE(pumpUntil([&] { return inside(gtk_widget_pick(window, 320, 200, GTK_PICK_DEFAULT), gameButton); }));
  gtk_window_destroy(GTK_WINDOW(window));
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace kelo
