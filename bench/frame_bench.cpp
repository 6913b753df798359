// The game's frame budget: a game loop at 60 Hz calls kelo::gtk::pump() once
// a frame while the SDK goes through a first login (package download,
// install, page), the user centre, the order page and a pay web view, and
// closes them; the floor is the same loop over a bare GTK window in which
// WebKit views are made and load the same pages from local files. The game's
// own calls (open a screen, make a view, close) count in the frame they are
// made in, on both sides. Also the
// idle costs: start-up to the first frame drawn and the resident memory of
// the process tree, with the SDK set up on the window (no screen) and
// without any SDK. Each side runs in a process of its own (run under
// xvfb-run -a, against a running `kelo serve`).
//
//   kelo_bench_frame frame sdk|bare --settings FILE --server URL --templates DIR
//   kelo_bench_frame idle  sdk|bare --settings FILE --server URL
//
// Samples: frame.SIDE.worst, frame.SIDE.p99 (ms), frame.SIDE.over_budget
// (pumps over 16.7 ms), idle.SIDE.first_frame (ms), idle.SIDE.rss (MiB). Every
// pump over the budget is printed as a note with the step it fell in.
#include <unistd.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/BenchSupport.h"
#include "kelo/KeloGtk.h"
#include "platform/app_environment.h"
#include "platform/device.h"
#include "platform/tls.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/facade/KeloSDKCore.h"
#include "sdk/facade/RootView.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/pay/PayWindow.h"
#include "sdk/util/Settings.h"

namespace kelo::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFrameSeconds = 1.0 / 60;
constexpr double kBudgetMs = 16.7;
constexpr int kHoldFrames = 30;           // frames each screen stays up once shown
constexpr int kStepTimeoutFrames = 60 * 60;  // a step that takes longer fails the run
const double kStart = now();              // as near the process's start as a static gets

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "kelo_bench_frame: %s\n", message.c_str());
  std::exit(1);
}

struct Options {
  std::string settings, server, templates;
};

// What a bare GTK game pumps: everything due on the main context, without blocking.
void barePump() {
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

// A game loop at 60 Hz: pump once a frame, then wait for the next frame. A
// call the game makes (open a screen, close one) is made in a frame too, and
// its time counts in that frame's pump time, on both sides alike.
class GameLoop {
 public:
  explicit GameLoop(std::function<void()> pump) : pump_(std::move(pump)) {}

  // Makes call at the start of the next frame, before its pump.
  void call(std::function<void()> call) { call_ = std::move(call); }

  // Runs frames until done() holds after a pump; fails past the time-out.
  void until(const std::string& step, const std::function<bool()>& done) {
    for (int frame = 0; frame < kStepTimeoutFrames; ++frame) {
      if (frameOnce(step), done()) return;
    }
    fail("step \"" + step + "\" did not end");
  }
  void frames(const std::string& step, int count) {
    for (int i = 0; i < count; ++i) frameOnce(step);
  }

  const std::vector<double>& pumps() const { return pumpsMs_; }
  const std::vector<std::string>& slow() const { return slow_; }

 private:
  void frameOnce(const std::string& step) {
    auto start = Clock::now();
    if (call_) std::exchange(call_, nullptr)();
    pump_();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    pumpsMs_.push_back(ms);
    // With its start on the monotonic clock, to find the pump in a profile
    // (perf record -k CLOCK_MONOTONIC).
    if (ms > kBudgetMs)
      slow_.push_back(step + " " + std::to_string(ms) + " ms at " +
                      std::to_string(std::chrono::duration<double>(start.time_since_epoch()).count()));
    next_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kFrameSeconds));
    if (next_ < Clock::now()) next_ = Clock::now();  // a late frame does not make the next ones hurry
    std::this_thread::sleep_until(next_);
  }

  std::function<void()> pump_;
  std::function<void()> call_;
  Clock::time_point next_ = Clock::now();
  std::vector<double> pumpsMs_;
  std::vector<std::string> slow_;
};

void printFrames(const std::string& side, const GameLoop& loop) {
  std::vector<double> pumps = loop.pumps();
  std::sort(pumps.begin(), pumps.end());
  const double worst = pumps.back();
  const double p99 = pumps[std::min(pumps.size() - 1, pumps.size() * 99 / 100)];
  const auto over = std::count_if(pumps.begin(), pumps.end(), [](double ms) { return ms > kBudgetMs; });
  printSample("frame." + side + ".worst", "ms", worst);
  printSample("frame." + side + ".p99", "ms", p99);
  printSample("frame." + side + ".over_budget", "pumps", static_cast<double>(over));
  printSample("frame." + side + ".pumps", "pumps", static_cast<double>(pumps.size()));
  for (const auto& line : loop.slow()) printNote("frame " + side + " over budget: " + line);
}

// --- the game's window, with or without the SDK ---

class GameDelegate : public KeloSdkDelegate {
 public:
  void loginCallback(const KeloNotification&) override {}
};

struct GameWindow {
  GtkWidget* window = nullptr;
  bool drawn = false;

  // firstFrame: watch for the first frame the window draws (before it is
  // presented: presenting may map it at once).
  explicit GameWindow(bool firstFrame = false) {
    window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 960, 540);
    gtk_window_set_child(GTK_WINDOW(window), gtk_label_new("game"));
    if (firstFrame) watchFirstFrame();
    gtk_window_present(GTK_WINDOW(window));
  }

 private:
  void watchFirstFrame() {
    g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                       GdkFrameClock* clock = gtk_widget_get_frame_clock(w);
                       if (clock)
                         g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer d) {
                                            static_cast<GameWindow*>(d)->drawn = true;
                                          }),
                                          data);
                     }),
                     this);
  }
};

Settings sdkSettings(const Options& options) {
  std::vector<std::string> warnings;
  Result<Settings> loaded = loadSettingsFile(options.settings, &warnings);
  if (!loaded) fail(loaded.reason());
  Settings s = std::move(loaded).value();
  s.apiBaseUrl = options.server;
  return s;
}

// The SDK set up on the game's window, as a game does at start.
std::shared_ptr<RootView> setUpSdk(GameWindow& game, const Options& options) {
  platform::Device::getInstance().setSystemVersion("8.0");
  Settings s = sdkSettings(options);
  KeloSDKCore::getInstance().setSettings(s);
  if (s.caFile) platform::setExtraCAFile(*s.caFile);
  auto root = gtk::attach(GTK_WINDOW(game.window));
  if (!root) fail("kelo::gtk::attach failed");
  KeloSDK::getInstance().initWithRootView(root, std::make_shared<GameDelegate>(), true);
  return root;
}

// --- the frame run ---

std::shared_ptr<KeloSDKView> host() { return KeloSDKCore::getInstance().keloSDKView(); }

// The SDK's window on top, shown and with its page loaded.
bool topPageShown(const std::string& tag) {
  auto top = std::dynamic_pointer_cast<KeloWebView>(host() ? host()->topmostWindow() : nullptr);
  return top && top->showTag() == tag && !top->isHidden();
}

int frameSdk(const Options& options) {
  TempDir root("kelo-bench-frame");
  setUpApp(root.path());
  GameWindow game;
  auto rootView = setUpSdk(game, options);
  GameLoop loop([] { gtk::pump(); });
  loop.frames("idle", kHoldFrames);

  loop.call([] { KeloSDK::getInstance().showLogin(); });
  loop.until("first login (download, install, page)", [] { return topPageShown("login"); });
  loop.frames("login shown", kHoldFrames);

  loop.call([] { KeloSDK::getInstance().showUserCenter(); });
  loop.until("user centre (download, install, page)", [] { return topPageShown("user"); });
  loop.frames("user centre shown", kHoldFrames);

  auto order = std::make_shared<KeloOrderInfo>();
  order->setAmount(std::string("6"));
  order->setPlayer(std::string("player-1"));
  order->setServer(std::string("s1"));
  order->setCode(std::string("order-0001"));
  loop.call([order] { KeloSDK::getInstance().showPayViewWithOrder(order); });
  loop.until("order page", [] { return topPageShown("pay"); });
  loop.frames("order page shown", kHoldFrames);

  auto orderPage = std::dynamic_pointer_cast<KeloWebView>(host()->topmostWindow());
  loop.call([orderPage, url = options.server + "/"] { orderPage->openPayWebView(url); });
  loop.until("pay web view", [] { return host()->payWebView() != nullptr; });
  loop.frames("pay web view shown", kHoldFrames * 2);

  loop.call([] { PayWindow::close(*host()); });
  loop.frames("pay web view closed", kHoldFrames);
  while (auto top = std::dynamic_pointer_cast<KeloWebView>(host()->topmostWindow())) {
    loop.call([top] { top->closeWindow(); });
    loop.frames("closing", kHoldFrames);
    if (host()->topmostWindow() == top) break;
  }
  loop.frames("closed", kHoldFrames);
  printFrames("sdk", loop);
  gtk::shutdown();
  return 0;
}

// A WebKit view over the bare window loading a local file.
struct BarePage {
  WebKitWebView* view = nullptr;
  bool finished = false;
  BarePage(GtkWidget* overlay, const std::string& uri) {
    view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_FINISHED) static_cast<BarePage*>(data)->finished = true;
                     }),
                     this);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, uri.c_str());
  }
  void remove(GtkWidget* overlay) {
    g_signal_handlers_disconnect_by_data(view, this);
    gtk_overlay_remove_overlay(GTK_OVERLAY(overlay), GTK_WIDGET(view));
  }
};

int frameBare(const Options& options) {
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 540);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), gtk_label_new("game"));
  gtk_window_set_child(GTK_WINDOW(window), overlay);
  gtk_window_present(GTK_WINDOW(window));
  GameLoop loop(barePump);
  loop.frames("idle", kHoldFrames);

  const std::string base = "file://" + options.templates;
  std::vector<std::unique_ptr<BarePage>> pages;
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"login", "/default/default.login.index.html"},
      {"user centre", "/tmp5/user.html"},
      {"order page", "/tmp5/order.html"},
      {"pay web view", "/tmp5/order.html"},
  };
  for (const auto& [name, file] : steps) {
    const size_t index = pages.size();
    loop.call([&pages, overlay, uri = base + file] { pages.push_back(std::make_unique<BarePage>(overlay, uri)); });
    loop.until(name, [&pages, index] { return pages.size() > index && pages[index]->finished; });
    loop.frames(name + " shown", name == "pay web view" ? kHoldFrames * 2 : kHoldFrames);
  }
  while (!pages.empty()) {
    loop.call([&pages, overlay] {
      pages.back()->remove(overlay);
      pages.pop_back();
    });
    loop.frames("closing", kHoldFrames);
  }
  loop.frames("closed", kHoldFrames);
  printFrames("bare", loop);
  gtk_window_destroy(GTK_WINDOW(window));
  return 0;
}

// --- the idle costs ---

int idle(bool sdk, const Options& options) {
  TempDir root("kelo-bench-idle");
  setUpApp(root.path());
  GameWindow game(true);
  std::shared_ptr<RootView> rootView;
  if (sdk) rootView = setUpSdk(game, options);
  std::function<void()> pump = sdk ? std::function<void()>([] { gtk::pump(); }) : barePump;
  GameLoop loop(pump);
  loop.until("first frame", [&] { return game.drawn; });
  const std::string side = sdk ? "sdk" : "bare";
  printSample("idle." + side + ".first_frame", "ms", (now() - kStart) * 1e3);
  loop.frames("idle", 120);  // two seconds: the start report and whatever else starts
  printSample("idle." + side + ".rss", "MiB", residentTreeKiB(::getpid()) / 1024.0);
  return 0;
}

}  // namespace
}  // namespace kelo::bench

int main(int argc, char** argv) {
  using namespace kelo::bench;
  if (argc < 3) fail("usage: kelo_bench_frame frame|idle sdk|bare --settings FILE --server URL [--templates DIR]");
  const std::string mode = argv[1], side = argv[2];
  Options options;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--settings") options.settings = argv[i + 1];
    else if (flag == "--server") options.server = argv[i + 1];
    else if (flag == "--templates") options.templates = argv[i + 1];
    else fail("unknown option " + flag);
  }
  if (side != "sdk" && side != "bare") fail("the side is sdk or bare");
  // As a game does: GTK first; kelo::gtk::attach starts the SDK's backend.
  if (!gtk_init_check()) fail("needs a display: run under xvfb-run -a");
  if (mode == "frame") return side == "sdk" ? frameSdk(options) : frameBare(options);
  if (mode == "idle") return idle(side == "sdk", options);
  fail("unknown mode " + mode);
}
