// SDK screens as a player meets them over a game that owns its GTK window: real
// clicks and keys (XTest) go to the screen and never to the game beneath, the
// screen follows the window when it grows or shrinks, alerts are drawn inside
// the game's window, and the game hears that its window is back only when the
// last alert has gone.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kelo/KeloGtk.h"
#include "kelo/KeloSDK.h"
#include "platform/app_environment.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/facade/KeloSDKCore.h"
#include "sdk/facade/SdkContext.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/util/Settings.h"
#include "tests/support/TempFolder.h"
#include "tests/support/e2e/PlayerInput.h"

namespace fs = std::filesystem;

namespace kelo {
namespace {

class GameDelegate : public KeloSdkDelegate {
 public:
  void loginCallback(const KeloNotification&) override {}
  void screenShownCallback(KeloScreen screen) override {
    events.push_back(std::string("shown:") + screenName(screen));
    if (onShown) onShown();
  }
  void lastScreenClosedCallback() override { events.push_back("lastClosed"); }
  std::vector<std::string> events;
  std::function<void()> onShown;
};

// The login page: red all over, a green button fixed to the bottom-right
// corner, and the last key it saw in its title.
constexpr const char* kLoginPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; background: #c03030; }
#cancel { position: fixed; right: 10px; bottom: 10px; width: 80px; height: 40px;
          background: #30c030; border: none; }
</style></head>
<body><button id="cancel"></button>
<script>
document.title = 'ready';
addEventListener('keydown', e => { document.title = 'key:' + e.key; });
</script></body></html>)html";

// Pumps the loop once per frame as a game would, until done() holds (20 s at
// most); between frames it waits for the next event.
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

// Lets `count` frames of the window pass (a real event: the frame clock).
void pumpFrames(GtkWidget* window, int count) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
  ASSERT_TRUE(clock);
  gint64 start = gdk_frame_clock_get_frame_counter(clock);
  ASSERT_TRUE(pumpUntil([&] {
    gtk_widget_queue_draw(window);
    return gdk_frame_clock_get_frame_counter(clock) >= start + count;
  }));
}

template <class Test>
GtkWidget* findWidget(GtkWidget* root, const Test& test) {
  if (test(root)) return root;
  for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child))
    if (GtkWidget* found = findWidget(child, test)) return found;
  return nullptr;
}

GtkWidget* findButton(GtkWidget* root, const std::string& label) {
  return findWidget(root, [&](GtkWidget* w) {
    return GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) && label == gtk_button_get_label(GTK_BUTTON(w));
  });
}

std::string pageTitle(GtkWidget* window) {
  GtkWidget* web = findWidget(window, [](GtkWidget* w) { return WEBKIT_IS_WEB_VIEW(w) && gtk_widget_get_mapped(w); });
  const char* title = web ? webkit_web_view_get_title(WEBKIT_WEB_VIEW(web)) : nullptr;
  return title ? title : "";
}

// Counts the pointer presses that reach a widget (seen before it handles them).
struct PressCounter {
  int count = 0;
  explicit PressCounter(GtkWidget* widget) {
    GtkEventController* controller = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
    g_signal_connect(controller, "event", G_CALLBACK(+[](GtkEventControllerLegacy*, GdkEvent* event, gpointer self) -> gboolean {
                       if (gdk_event_get_event_type(event) == GDK_BUTTON_PRESS) ++static_cast<PressCounter*>(self)->count;
                       return FALSE;
                     }),
                     this);
    gtk_widget_add_controller(widget, controller);
  }
};

// The id of the page's element at a point of the page, as a click there finds it.
std::string elementAt(GtkWidget* web, int x, int y) {
  struct Answer {
    bool done = false;
    std::string id;
  } answer;
  std::string script = "(document.elementFromPoint(" + std::to_string(x) + "," + std::to_string(y) + ") || {}).id || ''";
  webkit_web_view_evaluate_javascript(
      WEBKIT_WEB_VIEW(web), script.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        auto* a = static_cast<Answer*>(data);
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
          char* text = jsc_value_to_string(value);
          a->id = text ? text : "";
          g_free(text);
          g_object_unref(value);
        }
        a->done = true;
      },
      &answer);
  pumpUntil([&] { return answer.done; });
  return answer.id;
}

// What the window shows, as 8-bit RGBA at a point (window coordinates).
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> bytes;  // BGRA premultiplied, as GdkTexture hands it out
  struct Rgb {
    int r, g, b;
  };
  Rgb at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height || bytes.size() < static_cast<std::size_t>(width) * height * 4)
      return {-1, -1, -1};  // nothing drawn there
    const std::uint8_t* p = &bytes[(static_cast<std::size_t>(y) * width + x) * 4];
    return {p[2], p[1], p[0]};
  }
};

// What the window shows, also kept as build/modal-e2e/NAME.png for whoever
// looks at a run.
Picture snapshot(GtkWidget* window, const std::string& name) {
  pumpFrames(window, 8);  // web content is handed over a few frames after it is drawn
  Picture picture;
  GtkWidget* content = gtk_window_get_child(GTK_WINDOW(window));
  picture.width = gtk_widget_get_width(content);
  picture.height = gtk_widget_get_height(content);
  GdkPaintable* paintable = gtk_widget_paintable_new(content);
  GtkSnapshot* snap = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snap, picture.width, picture.height);
  g_object_unref(paintable);
  GskRenderNode* node = gtk_snapshot_free_to_node(snap);
  if (!node) return picture;
  graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(picture.width),
                                                static_cast<float>(picture.height));
  GdkTexture* texture =
      gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(window)), node, &viewport);
  gsk_render_node_unref(node);
  picture.bytes.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
  gdk_texture_download(texture, picture.bytes.data(), static_cast<gsize>(picture.width) * 4);
  fs::path keep = fs::path(KELO_BINARY_DIR) / "modal-e2e";
  std::error_code ec;
  fs::create_directories(keep, ec);
  gdk_texture_save_to_png(texture, (keep / (name + ".png")).c_str());
  g_object_unref(texture);
  return picture;
}

bool near(Picture::Rgb c, int r, int g, int b) {
  return std::abs(c.r - r) <= 24 && std::abs(c.g - g) <= 24 && std::abs(c.b - b) <= 24;
}

// The window's picture once `shows` holds for it (or the last one after the
// pump's deadline): after a resize, the web process hands over the page at
// its new size some frames later, more of them on a busy machine.
Picture snapshotShowing(GtkWidget* window, const std::string& name, const std::function<bool(const Picture&)>& shows) {
  Picture picture;
  pumpUntil([&] {
    picture = snapshot(window, name);
    return shows(picture);
  });
  return picture;
}

// The game: a window with its own button, and its own key and click handlers
// on the window, counting what reaches them.
struct Game {
  GtkWidget* window = nullptr;
  GtkWidget* button = nullptr;
  int keys = 0, clicks = 0, buttonClicks = 0;

  explicit Game(int width, int height) {
    window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    button = gtk_button_new_with_label("game");
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer g) { ++static_cast<Game*>(g)->buttonClicks; }),
                     this);
    gtk_window_set_child(GTK_WINDOW(window), button);
    GtkEventController* keyController = gtk_event_controller_key_new();
    g_signal_connect(keyController, "key-pressed",
                     G_CALLBACK(+[](GtkEventControllerKey*, guint, guint, GdkModifierType, gpointer g) -> gboolean {
                       ++static_cast<Game*>(g)->keys;
                       return FALSE;
                     }),
                     this);
    gtk_widget_add_controller(window, keyController);
    GtkGesture* gesture = gtk_gesture_click_new();
    g_signal_connect(gesture, "pressed", G_CALLBACK(+[](GtkGestureClick*, int, double, double, gpointer g) {
                       ++static_cast<Game*>(g)->clicks;
                     }),
                     this);
    gtk_widget_add_controller(window, GTK_EVENT_CONTROLLER(gesture));
    gtk_window_present(GTK_WINDOW(window));
  }
  ~Game() { gtk_window_destroy(GTK_WINDOW(window)); }
};

class ModalScreenE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check()) << "needs a display: run under xvfb-run -a";
    fs::create_directories(folder_.path() / "bundle");
    fs::create_directories(folder_.path() / "data");
    ASSERT_TRUE(platform::writePropertyList((folder_.path() / "bundle/Info.plist").string(),
                                            {{"KeloAPPID", "1001"}, {"KeloCID", "T1"}}));
    platform::setAppEnvironment({(folder_.path() / "bundle").string(), (folder_.path() / "data").string()});
    platform::Bundle::main().reload();
    platform::Device::getInstance().setSystemVersion("8.0");
    Settings s;
    s.apiBaseUrl = "https://127.0.0.1:9";  // nothing listens: reports and downloads fail
    setSettings(s);
  }

  void installLoginPage() {
    fs::path page = fs::path(platform::documentsDirectory()) / "default/default.login.index.html";
    fs::create_directories(page.parent_path());
    std::ofstream(page) << kLoginPage;
  }

  // The game's window shown, the SDK laid over it, the player's hands ready.
  void startGame(int width, int height) {
    game_ = std::make_unique<Game>(width, height);
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(game_->button); }));
    player_ = std::make_unique<testing::PlayerInput>(game_->window);
    ASSERT_TRUE(player_->ready());
    player_->focusWindow();
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_has_focus(game_->button); }));
    auto root = gtk::attach(GTK_WINDOW(game_->window));
    ASSERT_TRUE(root);
    KeloSDK::getInstance().initWithRootView(root, delegate_, true);

    // Without a screen, the game's window takes the player's input.
    player_->click(width / 2, height / 2);
    player_->press("p");
    ASSERT_TRUE(pumpUntil([&] { return game_->clicks == 1 && game_->keys == 1; }))
        << "the game did not get its input before any SDK screen: " << game_->buttonClicks << " button clicks, " << game_->clicks << " window presses, "
        << game_->keys << " keys";
  }

  void TearDown() override {
    player_.reset();
    game_.reset();
  }

  std::shared_ptr<KeloSDKView> host() { return KeloSDKCore::getInstance().keloSDKView(); }

  test::TempFolder folder_{"kelo-modal-e2e"};
  std::shared_ptr<GameDelegate> delegate_ = std::make_shared<GameDelegate>();
  std::unique_ptr<Game> game_;
  std::unique_ptr<testing::PlayerInput> player_;
};

TEST_F(ModalScreenE2E, TheLoginScreenTakesEveryInputAndFollowsTheWindow) {
  installLoginPage();
  ASSERT_NO_FATAL_FAILURE(startGame(640, 400));

  bool pageVisibleWhenShownTold = false;
  delegate_->onShown = [&] {
    auto page = host()->topmostWindow();
    pageVisibleWhenShownTold = page && !page->isHidden();
  };
  KeloSDK::getInstance().showLogin();
  EXPECT_TRUE(delegate_->events.empty()) << "told before anything was drawn";
  ASSERT_TRUE(pumpUntil([&] { return !delegate_->events.empty(); }));
  EXPECT_EQ(delegate_->events, std::vector<std::string>{"shown:login"});
  EXPECT_TRUE(pageVisibleWhenShownTold) << "screenShownCallback came before the page was on screen";
  ASSERT_TRUE(pumpUntil([&] { return pageTitle(game_->window) == "ready"; })) << pageTitle(game_->window);
  GtkWidget* web = findWidget(game_->window, [](GtkWidget* w) { return WEBKIT_IS_WEB_VIEW(w) && gtk_widget_get_mapped(w); });
  ASSERT_TRUE(web);
  PressCounter pagePresses(web);
  ASSERT_TRUE(pumpUntil([&] {
    graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0), at;
    return gtk_widget_compute_point(web, gtk_window_get_child(GTK_WINDOW(game_->window)), &origin, &at) && at.x == 0;
  })) << "the page never finished sliding in";

  // Keys and clicks during the login screen go to the page, never to the game.
  const int clicks = game_->clicks, keys = game_->keys, buttonClicks = game_->buttonClicks;
  player_->press("p");
  ASSERT_TRUE(pumpUntil([&] { return pageTitle(game_->window) == "key:p"; })) << pageTitle(game_->window);
  player_->click(320, 200);
  player_->click(5, 5);
  ASSERT_TRUE(pumpUntil([&] { return pagePresses.count == 2; })) << pagePresses.count << " clicks reached the page";
  player_->press("q");
  ASSERT_TRUE(pumpUntil([&] { return pageTitle(game_->window) == "key:q"; })) << pageTitle(game_->window);
  EXPECT_EQ(game_->clicks, clicks);
  EXPECT_EQ(game_->buttonClicks, buttonClicks);
  EXPECT_EQ(game_->keys, keys);

  // The window grows: the screen covers all of it, a click where the old size
  // ended goes to the page, and the page's corner button sits in the new corner.
  player_->resize(900, 600);
  ASSERT_TRUE(pumpUntil([&] { return host()->frame().width == 900 && host()->frame().height == 600; }))
      << "the host view stayed " << host()->frame().width << "x" << host()->frame().height;
  {
    Picture grown = snapshotShowing(game_->window, "login-grown", [](const Picture& p) {
      return p.width == 900 && p.height == 600 && near(p.at(900 - 50, 600 - 30), 0x30, 0xc0, 0x30);
    });
    ASSERT_EQ(grown.width, 900);
    EXPECT_TRUE(near(grown.at(700, 100), 0xc0, 0x30, 0x30)) << "the page does not reach past the old width";
    EXPECT_TRUE(near(grown.at(100, 550), 0xc0, 0x30, 0x30)) << "the page does not reach past the old height";
    EXPECT_TRUE(near(grown.at(900 - 50, 600 - 30), 0x30, 0xc0, 0x30)) << "the corner button is not in the corner";
  }
  EXPECT_EQ(elementAt(web, 900 - 50, 600 - 30), "cancel");
  player_->click(800, 500);
  ASSERT_TRUE(pumpUntil([&] { return pagePresses.count == 3; })) << "a click past the old size missed the page";
  EXPECT_EQ(game_->clicks, clicks);
  EXPECT_EQ(game_->buttonClicks, buttonClicks);

  // It shrinks: the button comes along and stays inside, where a click finds it.
  player_->resize(400, 260);
  ASSERT_TRUE(pumpUntil([&] { return host()->frame().width == 400 && host()->frame().height == 260; }));
  {
    Picture shrunk = snapshotShowing(game_->window, "login-shrunk", [](const Picture& p) {
      return p.width == 400 && p.height == 260 && near(p.at(400 - 50, 260 - 30), 0x30, 0xc0, 0x30);
    });
    ASSERT_EQ(shrunk.width, 400);
    EXPECT_TRUE(near(shrunk.at(400 - 50, 260 - 30), 0x30, 0xc0, 0x30)) << "the corner button is cut off";
    EXPECT_TRUE(near(shrunk.at(200, 100), 0xc0, 0x30, 0x30));
  }
  EXPECT_EQ(elementAt(web, 400 - 50, 260 - 30), "cancel");
  player_->click(400 - 50, 260 - 30);
  ASSERT_TRUE(pumpUntil([&] { return pagePresses.count == 4; }));
  EXPECT_EQ(game_->clicks, clicks);
  EXPECT_EQ(game_->keys, keys);

  // The page closes: the game gets its window back, keys and clicks included.
  auto page = std::dynamic_pointer_cast<KeloWebView>(host()->topmostWindow());
  ASSERT_TRUE(page);
  page->closeWindow();
  ASSERT_TRUE(pumpUntil([&] { return delegate_->events.back() == "lastClosed"; }));
  ASSERT_TRUE(pumpUntil([&] { return !host()->superview(); }));
  player_->press("p");
  ASSERT_TRUE(pumpUntil([&] { return game_->keys == keys + 1; })) << "keys do not reach the game after the screen";
  player_->click(100, 100);
  ASSERT_TRUE(pumpUntil([&] { return game_->clicks == clicks + 1; }));
}

TEST_F(ModalScreenE2E, TheNetworkFailureAlertIsDrawnInTheGamesWindowAndEndsTheScreen) {
  // No login page installed: the SDK asks the server for it, which is not there.
  ASSERT_NO_FATAL_FAILURE(startGame(640, 400));
  KeloSDK::getInstance().showLogin();
  GtkWidget* ok = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (ok = findButton(game_->window, "确定")) && gtk_widget_get_mapped(ok); }))
      << "no network-failure alert in the game's window";
  EXPECT_EQ(gtk_widget_get_root(ok), GTK_ROOT(game_->window));
  GListModel* toplevels = gtk_window_get_toplevels();
  guint windows = 0;
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto* w = GTK_WIDGET(g_list_model_get_item(toplevels, i));
    if (gtk_widget_get_visible(w)) ++windows;
    g_object_unref(w);
  }
  EXPECT_EQ(windows, 1u) << "the alert opened a window of its own";
  ASSERT_TRUE(pumpUntil([&] { return !host()->superview(); }));
  EXPECT_EQ(std::count(delegate_->events.begin(), delegate_->events.end(), "lastClosed"), 0)
      << "the game was given its window back under the alert";

  // The alert is drawn over the game: its card in the middle, the game dimmed.
  graphene_point_t centre;
  graphene_point_t local = GRAPHENE_POINT_INIT(static_cast<float>(gtk_widget_get_width(ok)) / 2,
                                               static_cast<float>(gtk_widget_get_height(ok)) / 2);
  ASSERT_TRUE(gtk_widget_compute_point(ok, game_->window, &local, &centre));
  EXPECT_GT(centre.x, 160);
  EXPECT_LT(centre.x, 480);
  Picture picture = snapshot(game_->window, "network-alert");
  Picture::Rgb corner = picture.at(3, 3);
  EXPECT_LT(corner.r + corner.g + corner.b, 3 * 230) << "the game under the alert is not dimmed";

  // Nothing reaches the game while the alert is up; the click on the alert's
  // button, sent after, dismisses it, and only then is the game told.
  const int clicks = game_->clicks, keys = game_->keys, buttonClicks = game_->buttonClicks;
  player_->click(20, 20);
  player_->press("p");
  player_->click(static_cast<int>(centre.x), static_cast<int>(centre.y));
  ASSERT_TRUE(pumpUntil([&] {
    return std::count(delegate_->events.begin(), delegate_->events.end(), "lastClosed") == 1;
  }));
  EXPECT_EQ(game_->clicks, clicks);
  EXPECT_EQ(game_->buttonClicks, buttonClicks);
  EXPECT_EQ(game_->keys, keys);
  EXPECT_FALSE(findButton(game_->window, "确定"));
  player_->press("p");
  ASSERT_TRUE(pumpUntil([&] { return game_->keys == keys + 1; })) << "keys do not reach the game after the alert";
}

}  // namespace
}  // namespace kelo
