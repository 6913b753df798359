// A game that owns its GTK window and frame loop: the SDK is laid over the
// window the game already shows, pumped once a frame, and lets the game's
// widgets take input wherever no SDK screen is.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kelo/KeloGtk.h"
#include "kelo/KeloSDK.h"
#include "kelo/Log.h"
#include "kelo/kelo_c.h"
#include "platform/app_environment.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/gtk_internal.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/facade/KeloSDKCore.h"
#include "sdk/facade/SdkContext.h"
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

// A bundle, a data folder with the login page installed, and settings whose
// server nothing listens at (the start report fails quietly). The folder, or
// nothing when it cannot be made.
fs::path prepareApp() {
  char pattern[] = "/tmp/kelo-game-window-e2e-XXXXXX";
  if (!mkdtemp(pattern)) return {};
  const fs::path root = pattern;
  fs::create_directories(root / "bundle");
  fs::create_directories(root / "data");
  if (!platform::writePropertyList((root / "bundle/Info.plist").string(), {{"KeloAPPID", "1001"}, {"KeloCID", "T1"}}))
    return {};
  platform::setAppEnvironment({(root / "bundle").string(), (root / "data").string()});
  platform::Device::getInstance().setSystemVersion("8.0");
  Settings s;
  s.apiBaseUrl = "https://127.0.0.1:9";
  setSettings(s);
  fs::path page = fs::path(platform::documentsDirectory()) / "default/default.login.index.html";
  fs::create_directories(page.parent_path());
  std::ofstream(page) << kLoginPage;
  return root;
}

TEST(GameWindowE2E, TheSdkLiesOverTheGamesOwnWindow) {
  ASSERT_TRUE(gtk_init_check()) << "needs a display: run under xvfb-run -a";
  const fs::path root = prepareApp();
  ASSERT_FALSE(root.empty());

  // The game's window, made and shown by the game before the SDK exists.
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 400);
  GtkWidget* gameButton = gtk_button_new_with_label("game");
  gtk_window_set_child(GTK_WINDOW(window), gameButton);
  gtk_window_present(GTK_WINDOW(window));
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(gameButton) && gtk_widget_get_width(window) > 0; }));

  auto rootView = gtk::attach(GTK_WINDOW(window));
  ASSERT_TRUE(rootView);
  auto delegate = std::make_shared<GameDelegate>();
  auto& sdk = KeloSDK::getInstance();
  sdk.initWithRootView(rootView, delegate, false);
  // Nothing shown yet: the game's button takes a tap in the middle.
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(gameButton); }));
  EXPECT_TRUE(inside(gtk_widget_pick(window, 320, 200, GTK_PICK_DEFAULT), gameButton));

  sdk.showLogin();
  EXPECT_TRUE(delegate->shown.empty());  // told once the page is found and drawn, not before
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

// The same through the C API: the game's GtkWindow handed over as a plain C
// handle, the callbacks with the game's user data, the loop pumped.
TEST(GameWindowE2E, TheCApiLaysTheLoginOverTheGamesWindow) {
  ASSERT_TRUE(gtk_init_check()) << "needs a display: run under xvfb-run -a";
  const fs::path root = prepareApp();
  ASSERT_FALSE(root.empty());
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 400);
  GtkWidget* gameButton = gtk_button_new_with_label("game");
  gtk_window_set_child(GTK_WINDOW(window), gameButton);
  gtk_window_present(GTK_WINDOW(window));
  auto pump = [](const std::function<bool()>& done) {
    gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < deadline) {
      EXPECT_EQ(kelo_gtk_pump(), KELO_OK);
      if (!done()) g_main_context_iteration(nullptr, TRUE);
    }
    return done();
  };
  EXPECT_EQ(kelo_gtk_pump(), KELO_ERR_NOT_INITIALIZED);  // nothing started yet
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(gameButton) && gtk_widget_get_width(window) > 0; }));

  kelo_root_view* rootView = nullptr;
  ASSERT_EQ(kelo_gtk_attach_window(GTK_WINDOW(window), &rootView), KELO_OK);
  ASSERT_NE(rootView, nullptr);
  std::vector<std::string> shown;
  kelo_callbacks callbacks{};
  callbacks.user_data = &shown;
  callbacks.login = [](void*, const kelo_notification*) {};
  callbacks.screen_shown = [](void* ud, kelo_screen screen) {
    static_cast<std::vector<std::string>*>(ud)->push_back(kelo_screen_name(screen));
  };
  ASSERT_EQ(kelo_init(rootView, &callbacks, 0), KELO_OK);
  kelo_root_view_free(rootView);  // the SDK keeps its own hold

  ASSERT_EQ(kelo_show_login(), KELO_OK);
  // Told once the login page is found, not before.
  ASSERT_TRUE(pump([&] { return !shown.empty(); }));
  EXPECT_EQ(shown, std::vector<std::string>{"login"});
  auto pageView = std::dynamic_pointer_cast<KeloWebView>(KeloSDKCore::getInstance().keloSDKView()->topmostWindow());
  ASSERT_TRUE(pageView);
  ASSERT_TRUE(pump([&] { return !pageView->isHidden(); })) << "the login page never finished loading";
  GtkWidget* webWidget = platform::gtkimpl::holderOf(*pageView)->widget();
  ASSERT_TRUE(pump([&] {
    return gtk_widget_get_mapped(webWidget) && inside(gtk_widget_pick(window, 320, 200, GTK_PICK_DEFAULT), webWidget);
  })) << "the login page is not on top of the game's window";
  int up = 0;
  EXPECT_EQ(kelo_is_screen_shown(&up), KELO_OK);
  EXPECT_EQ(up, 1);

  EXPECT_EQ(kelo_gtk_shutdown(), KELO_OK);
  EXPECT_EQ(kelo_show_login(), KELO_ERR_SHUT_DOWN);
  EXPECT_EQ(kelo_is_screen_shown(&up), KELO_ERR_SHUT_DOWN);
  ASSERT_TRUE(pumpUntil([&] { return inside(gtk_widget_pick(window, 320, 200, GTK_PICK_DEFAULT), gameButton); }));
  gtk_window_destroy(GTK_WINDOW(window));
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

// A handle that is null or of another widget kind gives no root view and one
// error line naming the problem; the game's window is left as it was.
TEST(GameWindowE2E, AttachRefusesAHandleThatIsNoWindow) {
  ASSERT_TRUE(gtk_init_check()) << "needs a display: run under xvfb-run -a";
  std::vector<std::string> errors;
  setLogSink([&](LogLevel level, const std::string& line) {
    if (level == LogLevel::Error) errors.push_back(line);
  });
  GtkWidget* button = gtk_button_new_with_label("not a window");
  g_object_ref_sink(button);
  struct Case {
    const char* name;
    std::function<std::shared_ptr<RootView>()> attach;
    const char* error;
  };
  const Case cases[] = {
      {"null window", [] { return gtk::attach(static_cast<GtkWindow*>(nullptr)); }, "the GtkWindow is null"},
      {"null overlay", [] { return gtk::attach(static_cast<GtkOverlay*>(nullptr)); }, "the GtkOverlay is null"},
      {"a button passed as a window", [&] { return gtk::attach(reinterpret_cast<GtkWindow*>(button)); },
       "neither a GtkWindow nor a GtkOverlay"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear();
    EXPECT_FALSE(c.attach());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
  }
  EXPECT_EQ(gtk_widget_get_parent(button), nullptr);
  g_object_unref(button);
  setLogSink({});
}

// A game whose failure callback quits the loop before it called run() (the
// failure told while it set the SDK up) must not block in run() for ever.
TEST(GameWindowE2E, AQuitBeforeRunEndsTheNextRunAtOnce) {
  ASSERT_TRUE(gtk_init_check()) << "needs a display: run under xvfb-run -a";
  bool watchdogFired = false;
  platform::quitMainLoop();
  guint watchdog = g_timeout_add_seconds(
      10,
      [](gpointer fired) -> gboolean {
        *static_cast<bool*>(fired) = true;
        platform::quitMainLoop();
        return G_SOURCE_REMOVE;
      },
      &watchdogFired);
  platform::runMainLoop();
  EXPECT_FALSE(watchdogFired) << "run() waited for a quit that had already come";
  if (!watchdogFired) g_source_remove(watchdog);
  // The quit was used up: the next run waits for a quit of its own.
  g_idle_add_once([](gpointer) { platform::quitMainLoop(); }, nullptr);
  platform::runMainLoop();
}

}  // namespace
}  // namespace kelo
