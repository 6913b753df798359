#pragma once
// Drives the demo through its real widgets and the pages' own elements, and
// waits on the main loop for what each step expects.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "demo/AppDelegate.h"
#include "demo/ViewController.h"
#include "platform/web_view.h"
#include "sdk/bridge/KeloWebView.h"

namespace demo {

class TourDriver {
 public:
  using LogLines = std::function<const std::vector<std::string>&()>;
  TourDriver(AppDelegate& app, std::shared_ptr<ViewController> screen, LogLines lines);

  ViewController& screen() { return *screen_; }
  void tap(platform::Button& button);
  // Waits until the topmost SDK window is the page named showTag and has loaded.
  std::string waitForPage(const std::string& showTag, double timeoutSeconds = 60);
  // Runs a script in the topmost SDK window.
  void runInPage(const std::string& script);
  std::string clickInPage(const std::string& elementId);
  std::string fillInPage(const std::string& elementId, const std::string& value);
  // The sandbox cashier sheet over the window, once it shows.
  std::string waitForCashier(double timeoutSeconds = 20);
  void runInCashier(const std::string& script);
  std::string waitForCashierGone(double timeoutSeconds = 20);
  // The pay web view ("doPay" of type 1), shown or gone.
  std::string waitForPayWebView(bool shown, double timeoutSeconds = 20);
  std::string clickInPayWebView(const std::string& elementId);
  // Whether a screenshot shows the pay web view's close image at its frame.
  std::string closeImageOnScreen();
  // Taps the middle of the pay web view's close button as a player would.
  std::string tapCloseButton();
  std::string waitForLog(const std::string& text, std::size_t occurrences = 1, double timeoutSeconds = 30);
  std::string waitForSdkOffScreen(double timeoutSeconds = 10);
  std::string waitForAlert(const std::string& message, double timeoutSeconds = 20);
  std::string dismissAlerts();
  bool logContains(const std::string& text) const;
  std::size_t logCount(const std::string& text) const;
  // Lets the window draw what changed.
  void settle(double seconds = 0.8);
  bool screenshot(const std::string& pngPath);

 private:
  std::shared_ptr<kelo::KeloWebView> topPage() const;
  std::shared_ptr<platform::WebView> cashier() const;
  std::shared_ptr<platform::WebView> payWebView() const;
  std::string waitInPage(platform::WebView& view, const std::string& condition, const std::string& what,
                         double timeoutSeconds);
  std::string waitForElement(platform::WebView& view, const std::string& elementId, double timeoutSeconds = 20);
  // Waits until the page has loaded and drawn.
  std::string waitForDrawn(platform::WebView& view, double timeoutSeconds);
  platform::Rect closeButtonFrame() const;
  AppDelegate& app_;
  std::shared_ptr<ViewController> screen_;
  LogLines lines_;
};

struct TourStep {
  const char* name;
  std::function<std::string(TourDriver&)> run;  // "" when it saw what it expected
};

std::vector<TourStep> tourSteps(const std::string& user, const std::string& password);

}  // namespace demo
