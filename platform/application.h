#pragma once
// The application: windows with levels, the key window, the main screen, openURL.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/view.h"

namespace platform {

inline constexpr double kWindowLevelNormal = 0;
inline constexpr double kWindowLevelAlert = 2000;

class Window : public View {
 public:
  explicit Window(Rect frame = {});
  double windowLevel() const { return level_; }
  void setWindowLevel(double level) { level_ = level; }
  std::shared_ptr<ViewController> rootViewController() const { return root_; }
  // Makes the controller's view the window's content.
  void setRootViewController(std::shared_ptr<ViewController> controller);
  void makeKeyAndVisible();

 private:
  double level_ = kWindowLevelNormal;
  std::shared_ptr<ViewController> root_;
};

class Application {
 public:
  static Application& getInstance();
  const std::vector<std::shared_ptr<Window>>& windows() const { return windows_; }
  std::shared_ptr<Window> keyWindow() const { return key_.lock(); }
  void addWindow(std::shared_ptr<Window> window);
  void removeWindow(const Window* window);
  void setKeyWindow(std::shared_ptr<Window> window);
  // UIScreen mainScreen bounds; nothing when there is no main screen.
  std::optional<Rect> mainScreenBounds() const { return screen_; }
  void setMainScreenBounds(std::optional<Rect> bounds) { screen_ = bounds; }
  // openURL: handed to the handler the backend installs; false when none.
  bool openURL(const std::string& url);
  void setOpenURLHandler(std::function<bool(const std::string&)> handler) { openURL_ = std::move(handler); }
  void reset();  // tests

 private:
  std::vector<std::shared_ptr<Window>> windows_;
  std::weak_ptr<Window> key_;
  std::optional<Rect> screen_;
  std::function<bool(const std::string&)> openURL_;
};

}  // namespace platform
