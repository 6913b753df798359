// The SDL2 example game (examples/sdl-game, C, no GTK of its own) with the
// SDK's login over its X11 window, under a window manager and a compositing
// manager on the test's X display: the whole screen shows the page over the
// game's window with the game's own drawing around it, before and after the
// game's window moves; the game keeps its frame rate while the page is up; a
// key pressed while the page is up does not reach the game; when the game's
// window is resized, the page lays itself out over the new area.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/DevServerProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestSettings.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A child process; its stdout lines are collected as they come.
class Child {
 public:
  using Env = std::vector<std::pair<std::string, std::string>>;
  explicit Child(std::vector<std::string> argv, Env env = {},
                 bool quiet = false) {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDOUT_PIPE | (quiet ? G_SUBPROCESS_FLAGS_STDERR_SILENCE : 0)));
    for (auto& [name, value] : env) g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
    std::vector<const char*> words;
    for (auto& word : argv) words.push_back(word.c_str());
    words.push_back(nullptr);
    GError* error = nullptr;
    process_ = g_subprocess_launcher_spawnv(launcher, words.data(), &error);
    g_object_unref(launcher);
    if (!process_) {
      error_ = error ? error->message : "cannot start";
      g_clear_error(&error);
      return;
    }
    reader_ = std::thread([this] { read(); });
  }
  ~Child() {
    if (process_) {
      g_subprocess_send_signal(process_, SIGTERM);
      g_subprocess_wait(process_, nullptr, nullptr);
    }
    if (reader_.joinable()) reader_.join();
    if (process_) g_object_unref(process_);
  }
  bool started() const { return process_ != nullptr; }
  const std::string& error() const { return error_; }
  void terminate() {
    if (process_) g_subprocess_send_signal(process_, SIGTERM);
  }
  int wait() {
    g_subprocess_wait(process_, nullptr, nullptr);
    return g_subprocess_get_if_exited(process_) ? g_subprocess_get_exit_status(process_) : -1;
  }

  // Waits until `done` holds over the lines read so far (checked at each new
  // line) or until `seconds` pass.
  bool waitFor(const std::function<bool(const std::vector<std::string>&)>& done, double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    return changed_.wait_until(lock, deadline, [&] { return done(lines_) || ended_; }) && done(lines_);
  }
  bool waitForLine(const std::string& pattern, double seconds, std::smatch* match = nullptr) {
    std::regex re(pattern);
    return waitFor(
        [&](const std::vector<std::string>& lines) {
          for (const auto& line : lines) {
            std::smatch found;
            if (std::regex_search(line, found, re)) {
              if (match) *match = found;
              return true;
            }
          }
          return false;
        },
        seconds);
  }
  // Waits for `count` more lines.
  bool waitLines(size_t count, double seconds) {
    size_t target = lines().size() + count;
    return waitFor([&](const std::vector<std::string>& lines) { return lines.size() >= target; }, seconds);
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::string text() {
    std::string all;
    for (auto& line : lines()) all += line + "\n";
    return all;
  }

 private:
  void read() {
    GDataInputStream* in = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    while (char* line = g_data_input_stream_read_line(in, nullptr, nullptr, nullptr)) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(line);
      g_free(line);
      changed_.notify_all();
    }
    g_object_unref(in);
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  GSubprocess* process_ = nullptr;
  std::string error_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};

struct Rgb {
  int r = 0, g = 0, b = 0;
};
struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};

// The whole screen as the player sees it.
class Screenshot {
 public:
  explicit Screenshot(Display* display) {
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    image_ = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  }
  ~Screenshot() {
    if (image_) XDestroyImage(image_);
  }
  bool ok() const { return image_ != nullptr; }
  Rgb at(int x, int y) const {
    unsigned long pixel = XGetPixel(image_, x, y);
    return Rgb{static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
               static_cast<int>(pixel & 0xff)};
  }
  void save(const fs::path& png) const {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image_->width, image_->height);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < image_->height; ++y)
      for (int x = 0; x < image_->width; ++x)
        reinterpret_cast<uint32_t*>(data + y * stride)[x] = static_cast<uint32_t>(XGetPixel(image_, x, y)) & 0xffffff;
    cairo_surface_mark_dirty(surface);
    cairo_surface_write_to_png(surface, png.c_str());
    cairo_surface_destroy(surface);
  }

 private:
  XImage* image_ = nullptr;
};

bool near(Rgb a, Rgb b, int tolerance = 12) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

const Rgb kGame{30, 140, 120};  // the game's field (examples/sdl-game)
const Rgb kCard{255, 255, 255};  // the page's card (templates/common/kelo.css)

// What the screen shows over the game's window: the page's card in the
// middle, the game's own field around it. "" when it does.
std::string pageOverGame(const Screenshot& shot, const Area& game) {
  int cx = game.x + game.width / 2, cy = game.y + game.height / 2;
  // The card is 360 px wide at most: left and right of it, the game shows.
  const std::pair<int, int> gamePoints[] = {{game.x + 40, cy}, {game.x + game.width - 40, cy},
                                           {game.x + 40, game.y + game.height - 30},
                                           {game.x + game.width - 40, game.y + game.height - 30}};
  // The card's inside: white away from its fields and text (its left margin).
  Rgb card = shot.at(cx - 170, cy);
  if (!near(card, kCard)) return "no card at the window's middle";
  for (auto [x, y] : gamePoints) {
    Rgb seen = shot.at(x, y);
    if (!near(seen, kGame, 24))
      return "not the game's field at " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(seen.r) +
             "," + std::to_string(seen.g) + "," + std::to_string(seen.b);
  }
  return "";
}

const Rgb kButton{255, 122, 0};  // the login button (.btn-primary)

// Whether the login button lies whole inside the game's window: rows of its
// colour across the card's width at the window's middle, the last one above
// the window's lower edge.
bool buttonInside(const Screenshot& shot, const Area& game) {
  int cx = game.x + game.width / 2;
  int rows = 0, lastRow = -1;
  for (int y = game.y; y < game.y + game.height; ++y) {
    if (near(shot.at(cx - 150, y), kButton, 24) && near(shot.at(cx + 150, y), kButton, 24)) {
      ++rows;
      lastRow = y;
    }
  }
  return rows >= 30 && lastRow < game.y + game.height - 1;
}

bool windowArea(Display* display, Window window, Area* area) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  Window child;
  XTranslateCoordinates(display, window, attributes.root, 0, 0, &area->x, &area->y, &child);
  area->width = attributes.width;
  area->height = attributes.height;
  return true;
}

// Whether some client owns the selection (a window manager's or a
// compositing manager's).
bool selectionOwned(Display* display, const char* name) {
  return XGetSelectionOwner(display, XInternAtom(display, name, False)) != None;
}

void pressKey(Display* display, KeySym key) {
  KeyCode code = XKeysymToKeycode(display, key);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XFlush(display);
}

class SdlGameE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr) << "no X display (run under xvfb-run)";
    wm_ = std::make_unique<Child>(std::vector<std::string>{"openbox", "--sm-disable"}, Child::Env{}, true);
    ASSERT_TRUE(wm_->started()) << "openbox: " << wm_->error();
    compositor_ = std::make_unique<Child>(std::vector<std::string>{"xcompmgr"}, Child::Env{}, true);
    ASSERT_TRUE(compositor_->started()) << "xcompmgr: " << compositor_->error();
    auto screen = std::string("WM_S") + std::to_string(DefaultScreen(display_));
    auto composite = std::string("_NET_WM_CM_S") + std::to_string(DefaultScreen(display_));
    ASSERT_TRUE(waitUntil([&] { return selectionOwned(display_, screen.c_str()) && selectionOwned(display_, composite.c_str()); }))
        << "no window manager or compositing manager took the screen";
  }
  void TearDown() override {
    game_.reset();
    compositor_.reset();
    wm_.reset();
    if (display_) XCloseDisplay(display_);
  }

  // Checks `done` each time the X server has answered a round trip, up to 30 s.
  bool waitUntil(const std::function<bool()>& done) {
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      XSync(display_, False);
      if (done()) return true;
      std::this_thread::yield();
    }
    return false;
  }

  // Looks at the screen over the game's window (at `expected` and of its size
  // when given),
  // again at each of the game's seconds until the page shows there; the
  // screenshot goes to `png`. "" when it showed.
  std::string waitForPage(const fs::path& png, const Area* expected = nullptr) {
    std::string problem = "no screenshot";
    for (int second = 0; second < 30; ++second) {
      Area now;
      bool placed = windowArea(display_, window_, &now);
      if (placed && (!expected || (now.x == expected->x && now.y == expected->y && now.width == expected->width &&
                                   now.height == expected->height))) {
        Screenshot shot(display_);
        if (shot.ok()) {
          problem = pageOverGame(shot, now);
          if (problem.empty()) {
            shot.save(png);
            return "";
          }
        }
      } else {
        problem = "the game's window is not where it was put";
      }
      if (!game_->waitLines(1, 5)) break;
    }
    Screenshot(display_).save(png);
    return problem;
  }

  Display* display_ = nullptr;
  std::unique_ptr<Child> wm_, compositor_, game_;
  Window window_ = 0;
};

TEST_F(SdlGameE2E, TheLoginLiesOverTheGameFollowsItsWindowAndSizeKeepsItsFramesAndTakesItsKeys) {
  kelo::test::TestSettings settings;
  kelo::test::DevServerProcess server(settings.path(), {"--port", "0", "--templates", KELO_TEMPLATES_DIR});
  ASSERT_TRUE(server.start()) << server.error();
  kelo::test::TempFolder work("kelo-sdl-e2e");
  nlohmann::json gameSettings = nlohmann::json::parse(std::ifstream(settings.path()));
  gameSettings["api_base_url"] = server.baseUrl();
  gameSettings["keychain_backend"] = "file";
  gameSettings["ca_file"] = *settings.settings().caFile;
  std::ofstream(work / "settings.json") << gameSettings.dump();
  fs::path shots = fs::path(KELO_SDL_GAME).parent_path() / "screenshots";
  fs::create_directories(shots);

  // The game on a session bus of its own, as on a desktop: without one, GLib
  // starts a bus for the X display, shared with whatever else runs there.
  Child bus({"dbus-daemon", "--session", "--nofork", "--print-address"}, Child::Env{}, true);
  std::smatch address;
  ASSERT_TRUE(bus.waitForLine("^unix:.*", 30, &address)) << "dbus-daemon: " << bus.error();
  game_ = std::make_unique<Child>(
      std::vector<std::string>{KELO_SDL_GAME, (work / "settings.json").string(), "--hold"},
      Child::Env{{"XDG_DATA_HOME", work.str()}, {"DBUS_SESSION_BUS_ADDRESS", address[0].str()}});
  ASSERT_TRUE(game_->started()) << game_->error();
  std::smatch match;
  ASSERT_TRUE(game_->waitForLine("^kelo-sdl: window (0x[0-9a-f]+)$", 30, &match)) << game_->text();
  window_ = static_cast<Window>(std::stoul(match[1].str(), nullptr, 16));
  ASSERT_TRUE(game_->waitForLine("^kelo-sdl: started$", 30)) << game_->text();

  // Before the login, the game has the keyboard: L reaches it and asks for the login.
  ASSERT_TRUE(waitUntil([&] {
    Window focus;
    int revert;
    XGetInputFocus(display_, &focus, &revert);
    return focus == window_;
  })) << "the game's window never had the focus";
  pressKey(display_, XK_l);
  ASSERT_TRUE(game_->waitForLine("^kelo-sdl: key L$", 10)) << game_->text();
  ASSERT_TRUE(game_->waitForLine("^kelo-sdl: screen shown login$", 60)) << game_->text();

  Area before;
  ASSERT_TRUE(windowArea(display_, window_, &before));
  std::string problem = waitForPage(shots / "login-over-game-before-move.png", &before);
  EXPECT_EQ(problem, "") << "screenshot: " << (shots / "login-over-game-before-move.png");

  // The game's frames in the next seconds, the page up and drawn from start to end.
  size_t pageDrawn = game_->lines().size();
  std::regex second("^kelo-sdl: second frames=([0-9]+) screen=1$");
  std::vector<int> rates;
  auto countRates = [&](const std::vector<std::string>& lines) {
    rates.clear();
    for (size_t i = pageDrawn + 1; i < lines.size(); ++i) {
      std::smatch found;
      if (std::regex_match(lines[i], found, second)) rates.push_back(std::stoi(found[1].str()));
    }
    return rates.size() >= 3;
  };
  ASSERT_TRUE(game_->waitFor(countRates, 15)) << game_->text();
  for (int rate : rates) EXPECT_GE(rate, 55) << game_->text();

  // The game's window moves (as a player drags it): the page goes with it.
  Area after = before;
  after.x = before.x > 200 ? before.x - 150 : before.x + 150;
  after.y = before.y > 150 ? before.y - 100 : before.y + 100;
  XMoveWindow(display_, window_, after.x, after.y);
  XSync(display_, False);
  ASSERT_TRUE(waitUntil([&] {
    Area now;
    return windowArea(display_, window_, &now) && now.x != before.x;
  }));
  windowArea(display_, window_, &after);
  problem = waitForPage(shots / "login-over-game-after-move.png", &after);
  EXPECT_EQ(problem, "") << "screenshot: " << (shots / "login-over-game-after-move.png");
  {
    Screenshot shot(display_);
    // Where the card was, only what lies under it now: not the card.
    Rgb oldMiddle = shot.at(before.x + before.width / 2 - 170, before.y + before.height / 2);
    Area middle{after.x + 40, after.y + 40, after.width - 80, after.height - 80};
    bool insideNewWindow = before.x + before.width / 2 - 170 >= middle.x &&
                           before.x + before.width / 2 - 170 < middle.x + middle.width &&
                           before.y + before.height / 2 >= middle.y && before.y + before.height / 2 < middle.y + middle.height;
    if (!insideNewWindow) {
      EXPECT_FALSE(near(oldMiddle, kCard)) << "the card stayed where the window was";
    }
  }

  // The player activates the game's window (raised, given the focus, as a
  // click on it would): the page stays above it and takes the focus back, so
  // a key pressed while the login is up goes to the page, not to the game.
  XRaiseWindow(display_, window_);
  XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
  XSync(display_, False);
  ASSERT_TRUE(waitUntil([&] {
    Window focus;
    int revert;
    XGetInputFocus(display_, &focus, &revert);
    return focus != window_;
  })) << "the game's window kept the focus";
  problem = waitForPage(shots / "login-over-game-after-raise.png", &after);
  EXPECT_EQ(problem, "") << "screenshot: " << (shots / "login-over-game-after-raise.png");
  pressKey(display_, XK_k);
  ASSERT_TRUE(game_->waitLines(3, 10));
  for (const auto& line : game_->lines()) EXPECT_NE(line, "kelo-sdl: key K") << "the key reached the game";

  // The player resizes the game's window, smaller then larger than at first:
  // the page lays itself out over the new area, its card in the middle and
  // its login button whole inside the window.
  const Area sizes[] = {{80, 60, 560, 360}, {60, 40, 1120, 680}};
  for (const Area& size : sizes) {
    XMoveResizeWindow(display_, window_, size.x, size.y, static_cast<unsigned>(size.width),
                      static_cast<unsigned>(size.height));
    XSync(display_, False);
    ASSERT_TRUE(waitUntil([&] {
      Area now;
      return windowArea(display_, window_, &now) && now.width == size.width && now.height == size.height;
    })) << "the window manager did not resize the game's window to " << size.width << "x" << size.height;
    windowArea(display_, window_, &after);
    std::string name = "login-over-game-resized-" + std::to_string(size.width) + "x" + std::to_string(size.height);
    problem = waitForPage(shots / (name + ".png"), &after);
    EXPECT_EQ(problem, "") << "screenshot: " << (shots / (name + ".png"));
    Screenshot shot(display_);
    bool reachable = buttonInside(shot, after);
    EXPECT_TRUE(reachable) << "the login button is not whole inside the window: " << (shots / (name + "-button.png"));
    if (!reachable) shot.save(shots / (name + "-button.png"));
  }

  // The game's window goes away (unmapped, as when minimised): the page goes with it.
  XUnmapWindow(display_, window_);
  XSync(display_, False);
  {
    std::string shown = "never looked";
    for (int second = 0; second < 10 && !shown.empty(); ++second) {
      Screenshot shot(display_);
      Rgb middle = shot.at(after.x + after.width / 2 - 170, after.y + after.height / 2);
      shown = near(middle, kCard) ? "the card is still on the screen" : "";
      if (!shown.empty() && !game_->waitLines(1, 5)) break;
    }
    EXPECT_EQ(shown, "");
    Screenshot(display_).save(shots / "game-window-unmapped.png");
  }
  XMapWindow(display_, window_);
  XSync(display_, False);
  // The window manager places it anew: the page goes wherever that is.
  problem = waitForPage(shots / "login-over-game-mapped-again.png");
  EXPECT_EQ(problem, "") << "screenshot: " << (shots / "login-over-game-mapped-again.png");

  game_->terminate();
  EXPECT_EQ(game_->wait(), 0) << game_->text();
  EXPECT_TRUE(game_->waitForLine("^kelo-sdl: finished$", 10)) << game_->text();
}

}  // namespace
