/*
 * Drives the demo from inside its own process: it finds the page, cashier or pay web view on top,
 * waits for it, and acts on it with scripts and taps. Nothing is cached, so each call looks the
 * view up again and copes with one that has gone. The methods returning a string give an empty one
 * on success and the reason otherwise, the form in which a step reports to runTour. Pages report
 * back through alerts, which waitInPage recognizes by their text.
 */
#include "tests/tour/TourDriver.h"

#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/alert_view.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/log.h"
#include "sdk/facade/KeloSDKCore.h"
#include "sdk/host/KeloSDKView.h"
#include "tests/tour/TourPixels.h"

namespace demo {

namespace {
// JSON quoting also makes a valid JavaScript literal: the text a"b becomes "a\"b", quotes
// included. The text must be UTF-8, or dump() throws.
std::string jsString(const std::string& text) { return nlohmann::json(text).dump(); }
}  // namespace

TourDriver::TourDriver(AppDelegate& app, std::shared_ptr<ViewController> screen, LogLines lines)
    : app_(app), screen_(std::move(screen)), lines_(std::move(lines)) {}

void TourDriver::tap(platform::Button& button) { button.sendActionsForControlEvents(platform::kControlEventTouchUpInside); }

// The last subview is the topmost. Null when the host is missing, off screen or empty, or when its
// last subview is not a KeloWebView.
std::shared_ptr<kelo::KeloWebView> TourDriver::topPage() const {
  auto host = kelo::KeloSDKCore::getInstance().keloSDKView();
  if (!host || !host->superview() || host->subviews().empty()) return nullptr;
  return std::dynamic_pointer_cast<kelo::KeloWebView>(host->subviews().back());
}

// The timeout applies separately to the page showing and to its first frames, so a call can take
// twice that plus the final second.
std::string TourDriver::waitForPage(const std::string& showTag, double timeoutSeconds) {
  bool shown = platform::runUntil(
      [&] {
        auto page = topPage();
        return page && page->showTag() == showTag && !page->isHidden();
      },
      timeoutSeconds);
  if (!shown) {
    auto page = topPage();
    return "the page \"" + showTag + "\" did not show (topmost: " + (page ? page->showTag() : std::string("none")) +
           ")";
  }
  // Looked up again after the wait, since the lambda's pointer is gone; the condition has just
  // held, so it is not null.
  auto page = topPage();
  // Its scripts ask the bridge for their data and draw.
  if (auto r = waitForDrawn(*page, timeoutSeconds); !r.empty()) return r;
  settle(1.0);
  return "";
}

void TourDriver::runInPage(const std::string& script) {
  if (auto page = topPage()) page->evaluateJavaScript(script);
}

// Runs `condition` (a script expression) in the page until it holds and the
// page has drawn two frames since: the page answers with an alert, which the
// tour dismisses. A busy machine may take long to load and draw a page.
std::string TourDriver::waitInPage(platform::WebView& view, const std::string& condition, const std::string& what,
                                   double timeoutSeconds) {
  // The script is sent again every half second until the page answers; a flag
  // of this wait's own keeps a slow page from answering more than once.
  static int waits = 0;
  // The counter gives each wait in the process its own flag, so one set by an earlier wait in the
  // same page does not silence this one.
  const std::string flag = "__tourWait" + std::to_string(++waits);
  const std::string answer = "tour: ready " + what;
  auto answered = [&] {
    // An alert without a message does not equal the answer, so other alerts may be up at the same
    // time.
    for (const auto& alert : platform::visibleAlerts())
      if (alert->message() == answer) return true;
    return false;
  };
  // The condition is pasted in as source and judged by truthiness, so it has to be a single
  // expression. The flag is set before the frames are requested, or a resend in between would
  // raise a second alert. The inner frame callback runs only once the frame of the outer one is
  // past.
  const std::string script = "if (!window." + flag + " && document.readyState === 'complete' && (" + condition +
                             ")) { window." + flag +
                             " = true; requestAnimationFrame(function(){requestAnimationFrame(function(){alert(" +
                             jsString(answer) + ");});}); }";
  // With a timeout of 10 the script is sent at most 20 times; with 0 it is not sent and the wait
  // fails.
  for (double waited = 0; waited < timeoutSeconds && !answered(); waited += 0.5) {
    view.evaluateJavaScript(script);
    platform::runUntil(answered, 0.5);
  }
  bool ready = answered();
  // Only this wait's own alert is closed; those the demo raised stay for the steps to check.
  for (const auto& alert : platform::visibleAlerts())
    if (alert->message() == answer) alert->clickButton(0);
  return ready ? "" : "the page never showed " + what;
}

std::string TourDriver::waitForElement(platform::WebView& view, const std::string& elementId, double timeoutSeconds) {
  // getElementById gives null until the element exists, which counts as false.
  return waitInPage(view, "document.getElementById(" + jsString(elementId) + ")", "the element " + elementId,
                    timeoutSeconds);
}

std::string TourDriver::waitForDrawn(platform::WebView& view, double timeoutSeconds) {
  return waitInPage(view, "true", "its first frames", timeoutSeconds);
}

std::string TourDriver::clickInPage(const std::string& elementId) {
  auto page = topPage();
  if (!page) return "no SDK page to click " + elementId + " in";
  if (auto r = waitForElement(*page, elementId); !r.empty()) return r;
  // The element is looked up anew and may have vanished since the wait, hence the null check in
  // the script.
  runInPage("(function(){var e=document.getElementById(" + jsString(elementId) + ");if(e)e.click();})();");
  return "";
}

std::string TourDriver::fillInPage(const std::string& elementId, const std::string& value) {
  auto page = topPage();
  if (!page) return "no SDK page to fill " + elementId + " in";
  if (auto r = waitForElement(*page, elementId); !r.empty()) return r;
  // Setting a value from a script fires no input event, so one is dispatched by hand; it bubbles
  // to reach listeners on parent elements.
  runInPage("(function(){var e=document.getElementById(" + jsString(elementId) + ");if(!e)return;e.value=" +
            jsString(value) + ";e.dispatchEvent(new Event('input',{bubbles:true}));})();");
  return "";
}

// Searches the key window's direct subviews from the top down for a web view that is not one of
// the SDK's own pages.
std::shared_ptr<platform::WebView> TourDriver::cashier() const {
  auto window = platform::Application::getInstance().keyWindow();
  if (!window) return nullptr;
  for (auto it = window->subviews().rbegin(); it != window->subviews().rend(); ++it) {
    auto web = std::dynamic_pointer_cast<platform::WebView>(*it);
    if (web && !std::dynamic_pointer_cast<kelo::KeloWebView>(web)) return web;
  }
  return nullptr;
}

std::string TourDriver::waitForCashier(double timeoutSeconds) {
  if (!platform::runUntil([&] { return cashier() != nullptr; }, timeoutSeconds)) return "no cashier showed";
  settle(2.0);  // the sheet tells no one of its alerts: give it time to draw
  return "";
}

void TourDriver::runInCashier(const std::string& script) {
  if (auto sheet = cashier()) sheet->evaluateJavaScript(script);
}

std::string TourDriver::waitForCashierGone(double timeoutSeconds) {
  if (!platform::runUntil([&] { return cashier() == nullptr; }, timeoutSeconds)) return "the cashier stayed up";
  return "";
}

// The host may hold on to a pay web view that is not showing, so it counts only while it is
// attached to the host and the host itself is on screen.
std::shared_ptr<platform::WebView> TourDriver::payWebView() const {
  auto host = kelo::KeloSDKCore::getInstance().keloSDKView();
  auto view = host ? host->payWebView() : nullptr;
  return view && view->superview() == host.get() && host->superview() ? view : nullptr;
}

// Waits for either state. When waiting for it to go, there is no page left to draw, so the call
// returns at once.
std::string TourDriver::waitForPayWebView(bool shown, double timeoutSeconds) {
  if (!platform::runUntil([&] { return (payWebView() != nullptr) == shown; }, timeoutSeconds))
    return shown ? "no pay web view showed" : "the pay web view stayed up";
  if (!shown) return "";
  if (auto view = payWebView()) {
    if (auto r = waitForDrawn(*view, timeoutSeconds); !r.empty()) return "the pay web view: " + r;
  }
  settle(1.0);  // the remote page draws
  return "";
}

std::string TourDriver::clickInPayWebView(const std::string& elementId) {
  auto view = payWebView();
  if (!view) return "no pay web view to click " + elementId + " in";
  if (auto r = waitForElement(*view, elementId); !r.empty()) return r;
  view->evaluateJavaScript("document.getElementById(" + jsString(elementId) + ").click();");
  return "";
}

// The close button sits at (5, 15, 32, 32) of the pay web view, which covers the host view.
platform::Rect TourDriver::closeButtonFrame() const {
  // Sums the frame origins from the button up to the window, which is left out so that the result
  // is relative to it. A button at (5, 15) in a view at (0, 0), in a host at (10, 20) under a
  // parent at (100, 0), gives (115, 35). Without a button the rectangle is empty, which callers
  // detect by its width.
  auto view = payWebView();
  auto host = kelo::KeloSDKCore::getInstance().keloSDKView();
  if (!view || !host || view->subviews().empty()) return {};
  platform::Rect button = view->subviews().front()->frame();
  platform::Rect origin = host->frame();
  for (const platform::View* v = host->superview(); v; v = v->superview()) {
    if (v->kind() == platform::ViewKind::Window) break;
    origin.x += v->frame().x;
    origin.y += v->frame().y;
  }
  return {origin.x + view->frame().x + button.x, origin.y + view->frame().y + button.y, button.width, button.height};
}

// Compares a real screenshot with the button's artwork, which shows that the image was drawn and
// not merely that the view exists.
std::string TourDriver::closeImageOnScreen() {
  platform::Rect frame = closeButtonFrame();
  if (frame.width <= 0) return "the pay web view has no close button";
  char* shot = nullptr;
  // The file is opened only to reserve a unique name; the screenshot is then written by path.
  int fd = g_file_open_tmp("kelo-tour-XXXXXX.png", &shot, nullptr);
  if (fd < 0) return "no temporary file for a screenshot";
  close(fd);
  const std::string path = shot;
  g_free(shot);
  Picture screen, icon;
  bool taken = screenshot(path) && screen.load(path);
  // Removed whether or not the screenshot worked.
  g_remove(path.c_str());
  if (!taken) return "could not take a screenshot";
  auto iconPath = platform::Bundle::main().pathForResource("vusk_btn_close", "png");
  if (!iconPath || !icon.load(*iconPath)) return "the close image is missing from the bundle";
  double difference = iconDifference(screen, frame, icon);
  platform::NSLog("tour: close image against the screen: mean difference " + std::to_string(difference));
  // The close image drawn at its frame differs from its artwork only by scaling.
  if (difference > 40) return "the close image is not on screen at its frame (difference " + std::to_string(difference) + ")";
  return "";
}

std::string TourDriver::tapCloseButton() {
  platform::Rect frame = closeButtonFrame();
  auto window = app_.window();
  if (frame.width <= 0 || !window) return "the pay web view has no close button";
  // Aims at the centre: a frame of (5, 15, 32, 32) is tapped at (21, 31).
  if (!platform::tapAt(*window, {frame.x + frame.width / 2, frame.y + frame.height / 2}))
    return "a tap on the close button's frame hit no button";
  return "";
}

// Lines are counted from the start of the tour, so waiting for a repeat needs a higher count than
// the log already holds.
std::string TourDriver::waitForLog(const std::string& text, std::size_t occurrences, double timeoutSeconds) {
  if (platform::runUntil([&] { return logCount(text) >= occurrences; }, timeoutSeconds)) return "";
  return "the log never said \"" + text + "\"";
}

std::string TourDriver::waitForSdkOffScreen(double timeoutSeconds) {
  bool gone = platform::runUntil(
      [] {
        auto host = kelo::KeloSDKCore::getInstance().keloSDKView();
        return !host || !host->superview();
      },
      timeoutSeconds);
  return gone ? "" : "the SDK stayed on screen";
}

// The message must match exactly, unlike the log checks, which accept a part of a line.
std::string TourDriver::waitForAlert(const std::string& message, double timeoutSeconds) {
  bool shown = platform::runUntil(
      [&] {
        for (const auto& alert : platform::visibleAlerts()) {
          if (alert->message() && *alert->message() == message) return true;
        }
        return false;
      },
      timeoutSeconds);
  return shown ? "" : "no alert said \"" + message + "\"";
}

// Presses the first button of each alert. It cannot fail, and returns the empty string so that a
// step can end with it.
std::string TourDriver::dismissAlerts() {
  for (const auto& alert : platform::visibleAlerts()) alert->clickButton(0);
  return "";
}

bool TourDriver::logContains(const std::string& text) const { return logCount(text) > 0; }

// Counts matching lines, not matches: a text found twice in one line counts once. The tour's own
// lines are searched as well.
std::size_t TourDriver::logCount(const std::string& text) const {
  const auto& lines = lines_();
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(text) != std::string::npos;
  }));
}

// The condition never holds, so runUntil goes on for the whole time given.
void TourDriver::settle(double seconds) { platform::runUntil([] { return false; }, seconds); }

bool TourDriver::screenshot(const std::string& pngPath) {
  auto window = app_.window();
  return window && platform::snapshotWindow(*window, pngPath);
}

}  // namespace demo
