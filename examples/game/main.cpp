// A small game that adopts the Kelo SDK: it opens its own window, lays the SDK
// over it and walks a player through login, the user centre and one payment,
// recording events of its own on the way.
//
//   kelo-example-game SETTINGS_FILE
//
// Every message the SDK sends is printed as one line "kelo-example: ...".
#include <kelo/Kelo.h>
#include <kelo/KeloGtk.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

void say(const std::string& line) {
  std::printf("kelo-example: %s\n", line.c_str());
  std::fflush(stdout);
}

// The game's side of the SDK. Its messages arrive on the SDK thread (this
// program's main thread), one at a time.
class Game : public kelo::KeloSdkDelegate {
 public:
  void loginCallback(const kelo::KeloNotification& notification) override {
    // "access_token" is a credential: keep it, never print it.
    say("login user=" + notification.stringValue("username").value_or("(none)"));
    loggedIn_ = true;
    // The game's own events: queued now, uploaded together below.
    auto& sdk = kelo::KeloSDK::getInstance();
    if (sdk.recordEvent("example_login", "level=1", /*commit=*/false) &&
        sdk.recordEvent("example_tutorial_done", /*commit=*/false))
      say("events queued");
  }
  void closeLoginViewCallback() override { say("login cancelled"); }
  void closeUserCenterCallback() override {
    say("user centre closed");
    userCentreSeen_ = true;
    auto& sdk = kelo::KeloSDK::getInstance();
    // One event sent at once, then the queue.
    if (sdk.recordEvent("example_shop_opened", "from=usercenter", /*commit=*/true) && sdk.commitEvents())
      say("events committed");
  }
  void closePayViewCallback() override { say("pay page closed"); }
  void payResultCallback(const kelo::KeloPayResult& result) override {
    say("pay result channel=" + result.channel + " status=" + result.status +
        " signature=" + (result.signatureValid ? "valid" : "invalid") + " order=" + result.orderNumber + " " +
        kelo::payOutcomeName(result.outcome));
    paid_ = true;
    // Leave once the SDK has finished with the result.
    kelo::postToSdkThread([] { kelo::gtk::quit(); });
  }
  void screenShownCallback(kelo::KeloScreen screen) override {
    say(std::string("screen shown ") + kelo::screenName(screen));  // a real game pauses here
  }
  void lastScreenClosedCallback() override {
    say("last screen closed");  // ... and resumes here
    next();
  }
  void failureCallback(const kelo::KeloFailure& failure) override {
    say(std::string("failure ") + kelo::errorCodeName(failure.code) + ": " + failure.message);
  }

  // The next screen of the walk-through, once the one before has gone.
  void next() {
    auto& sdk = kelo::KeloSDK::getInstance();
    if (!loggedIn_) {
      sdk.showLogin();
    } else if (!userCentreSeen_) {
      sdk.showUserCenter();
    } else if (!paid_ && !payShown_) {
      auto order = std::make_shared<kelo::KeloOrderInfo>();
      order->setAmount(std::string("6.00"));
      order->setDesc(std::string("60 gems"));
      order->setPlayer(std::string("hero"));
      payShown_ = true;
      sdk.showPayViewWithOrder(order);
    } else {
      kelo::gtk::quit();
    }
  }

 private:
  bool loggedIn_ = false, userCentreSeen_ = false, payShown_ = false, paid_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelo-example-game SETTINGS_FILE\n");
    return 2;
  }
  kelo::setLogSink([](kelo::LogLevel level, const std::string& line) {
    if (level != kelo::LogLevel::Info) std::fprintf(stderr, "[kelo %s] %s\n", kelo::logLevelName(level), line.c_str());
  });
  kelo::SettingsLoad load = kelo::loadSettings(argv[1]);
  if (!load.ok) {
    std::fprintf(stderr, "kelo-example-game: %s\n", load.error.c_str());
    return 1;
  }

  // The game's window; a game with a GTK window of its own passes that instead.
  GtkWindow* window = kelo::gtk::createWindow(960, 540, "Kelo Example Game");
  if (!window) return 1;
  auto& sdk = kelo::KeloSDK::getInstance();
  if (!sdk.setSettings(load.settings)) return 1;
  auto game = std::make_shared<Game>();
  sdk.initWithRootView(kelo::gtk::attach(window), game, /*isLandscape=*/true);
  say(std::string("started with Kelo ") + KELO_VERSION_STRING);
  game->next();
  kelo::gtk::run();  // until quit() or the window closes
  kelo::gtk::shutdown();
  say("finished");
  return 0;
}
