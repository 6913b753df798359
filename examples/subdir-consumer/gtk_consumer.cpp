// Links the GTK backend with the SDK: a window of its own, the SDK laid over it,
// the login page, and the main loop until the window is closed.
#include <kelo/Kelo.h>
#include <kelo/KeloGtk.h>

#include <cstdio>
#include <memory>

namespace {

class Game : public kelo::KeloSdkDelegate {
 public:
  void loginCallback(const kelo::KeloNotification& notification) override {
    std::printf("logged in (%s)\n", notification.name.c_str());
    kelo::gtk::quit();
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gtk_consumer SETTINGS_FILE\n");
    return 2;
  }
  kelo::SettingsLoad load = kelo::loadSettings(argv[1]);
  if (!load.ok) {
    std::fprintf(stderr, "%s\n", load.error.c_str());
    return 1;
  }
  GtkWindow* window = kelo::gtk::createWindow(800, 600, "Kelo");
  std::shared_ptr<kelo::RootView> root = kelo::gtk::attach(window);
  if (!root) return 1;
  auto& sdk = kelo::KeloSDK::getInstance();
  if (!sdk.setSettings(load.settings)) return 1;
  sdk.initWithRootView(root, std::make_shared<Game>(), false);
  sdk.showLogin();
  kelo::gtk::run();
  kelo::gtk::shutdown();
  return 0;
}
