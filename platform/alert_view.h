#pragma once
// Alert view (UIAlertView) with buttons, and the activity indicator it may hold.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/view.h"

namespace platform {

class AlertView;

class AlertViewDelegate {
 public:
  virtual ~AlertViewDelegate() = default;
  virtual void alertViewClickedButton(AlertView& /*alert*/, int /*index*/) {}
};

class AlertPeer : public ViewPeer {
 public:
  virtual void show() = 0;
  virtual void dismiss(bool animated) = 0;
};

class AlertView : public View {
 public:
  // Buttons: the cancel button (if any) first, then the others.
  static std::shared_ptr<AlertView> create(std::optional<std::string> title, std::optional<std::string> message,
                                           std::weak_ptr<AlertViewDelegate> delegate,
                                           std::optional<std::string> cancelButtonTitle,
                                           std::vector<std::string> otherButtonTitles = {});
  AlertView();
  const std::optional<std::string>& title() const { return title_; }
  const std::optional<std::string>& message() const { return message_; }
  const std::optional<std::string>& cancelButtonTitle() const { return cancel_; }
  const std::vector<std::string>& buttonTitles() const { return buttons_; }  // all, cancel first
  void show();
  bool isVisible() const { return visible_; }
  void dismissWithClickedButtonIndex(int index, bool animated);
  // The user taps a button (backends and tests).
  void clickButton(int index);

 private:
  std::optional<std::string> title_, message_, cancel_;
  std::vector<std::string> buttons_;
  std::weak_ptr<AlertViewDelegate> delegate_;
  bool visible_ = false;
  std::shared_ptr<AlertView> self_;  // an alert on screen keeps itself alive
};

class ActivityIndicatorView : public View {
 public:
  static constexpr int kStyleWhiteLarge = 0;
  static constexpr int kStyleWhite = 1;
  static constexpr int kStyleGray = 2;
  explicit ActivityIndicatorView(int style);
  int style() const { return style_; }
  void setCenter(Point center);
  Point center() const;
  void startAnimating() { animating_ = true; appearanceChangedHook(); }
  void stopAnimating() { animating_ = false; appearanceChangedHook(); }
  bool isAnimating() const { return animating_; }

 private:
  void appearanceChangedHook();
  int style_;
  bool animating_ = false;
};

// Every alert shown and not yet dismissed, oldest first.
std::vector<std::shared_ptr<AlertView>> visibleAlerts();
// Every alert ever shown in this process, oldest first (tests).
const std::vector<std::shared_ptr<AlertView>>& shownAlerts();
// Forgets the alerts recorded by shownAlerts (tests).
void clearShownAlerts();
// Called on the run loop after an alert has left the screen (one handler for
// the process; nothing clears it).
void setAlertDismissedHandler(std::function<void()> handler);

}  // namespace platform
