// The host view itself: creation, the pages it opens, the wait alert and the
// amount field's delegate (the mirror is AmountMirror's).
#include <memory>

#include "platform/bundle.h"
#include "platform/log.h"
#include "platform/url.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/bridge/WindowTransitions.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/pay/PayChannels.h"

namespace kelo {

namespace {

constexpr const char* kLoginPage = "cache://default/default.login.index.html";
constexpr const char* kPayPage = "cache://tmp5/order.html";
constexpr const char* kUserCenterPage = "cache://tmp5/user.html";

}  // namespace

KeloSDKView::KeloSDKView(platform::Rect frame) : platform::View(frame) {
  setBackgroundColor(platform::Color::clear());
  // Over the game, the SDK is modal and covers the game's whole view.
  setCapturesInput(true);
  setAutoresizingMask(platform::kAutoresizingFlexibleSize);
  userInfo_ = std::make_shared<UserInfo>();
  downloader_ = std::make_shared<TemplateDownloader>();
}

KeloSDKView::~KeloSDKView() {
  if (downloader_) downloader_->cancel();
}

// Creates the view in two steps, because the shared pointer handed to the downloader does not
// exist while the constructor runs. A view built with the constructor alone has no services and no
// payment_.
std::shared_ptr<KeloSDKView> KeloSDKView::initWithFrame(platform::Rect frame, PageServices services) {
  auto view = std::make_shared<KeloSDKView>(frame);
  // This must precede the lines below, which read the services back from the view; the parameter
  // has been moved from by then.
  view->services_ = std::move(services);
  view->downloader_->setScreen(view);
  view->downloader_->setServices(view->services_);
  view->payment_ = std::make_shared<PayChannels>(view->services_.environment);
  return view;
}

// Gives null instead of throwing when no shared_ptr owns the view, as in the constructor and the
// destructor.
std::shared_ptr<KeloSDKView> KeloSDKView::self() {
  return std::static_pointer_cast<KeloSDKView>(weak_from_this().lock());
}

KeloSDKView::PageRequest KeloSDKView::loginPage() { return {kLoginPage, "login", std::nullopt}; }

void KeloSDKView::loadLoginPage() { loadKeloWebViewWithURL(kLoginPage, "login"); }
void KeloSDKView::loadPayPage() { loadKeloWebViewWithURL(kPayPage, "pay"); }
void KeloSDKView::loadUserCenterPage() { loadKeloWebViewWithURL(kUserCenterPage, "user"); }

void KeloSDKView::loadKeloWebViewWithURL(const std::string& url, const std::string& viewName) {
  WindowStack::openPage(self(), url, viewName, true);
}

// Passes the screen value on with the page, which the load...Page methods do not. A value outside
// the three cases opens nothing.
void KeloSDKView::openScreen(KeloScreen screen) {
  switch (screen) {
    case KeloScreen::Login: return openPage({kLoginPage, "login", screen});
    case KeloScreen::Pay: return openPage({kPayPage, "pay", screen});
    case KeloScreen::UserCenter: return openPage({kUserCenterPage, "user", screen});
  }
}

void KeloSDKView::openPage(const PageRequest& page) {
  WindowStack::openPage(self(), page.url, page.viewName, true, page.screen);
}

void KeloSDKView::openWindow(const std::optional<std::string>& url, const std::string& viewName) {
  WindowStack::openPage(self(), url, viewName, false);
}

void KeloSDKView::loadLocalHtml() {
  platform::NSLog("mainBundel = " + platform::Bundle::main().bundlePath());
  auto page = WindowStack::openPage(self(), std::string(kLoginPage), "local", false);
  page->layer().addAnimation(makeSlideInTransition());
}

void KeloSDKView::loadTestPage() {
  auto path = platform::Bundle::main().pathForResource("test", "html");
  if (!path) {
    // Nothing to open: a page view without a page would only cover the game.
    platform::NSLog("test.html not found in the app bundle");
    return;
  }
  WindowStack::openPage(self(), platform::URL::fileURLWithPath(*path).absoluteString(), "test", false);
}

void KeloSDKView::showAlertWait() {
  // The alert has to be shown first, since current() is then asked for the view to watch.
  waitAlert_.show();
  if (auto alert = waitAlert_.current()) contentBecameVisible(*alert);
}

void KeloSDKView::whenSomethingDrawn(std::function<void()> drawn) {
  // Queued before any view is watched, because contentBecameVisible returns at once when no one is
  // waiting. What is already visible is then watched here; views shown later need their own call.
  drawnWaiters_.push_back(std::move(drawn));
  if (auto alert = waitAlert_.current(); alert && alert->isVisible()) contentBecameVisible(*alert);
  for (const auto& window : subviews())
    if (!window->isHidden()) contentBecameVisible(*window);
}

// Each view that shows is watched on its own: one taken off the screen before
// it is drawn leaves the waiters to the next.
void KeloSDKView::contentBecameVisible(platform::View& view) {
  if (drawnWaiters_.empty()) return;
  // The callback holds the host weakly, so a pending draw does not keep a closed view alive.
  // Inside it, the locked pointer keeps the host alive until the last waiter has run.
  std::weak_ptr<KeloSDKView> weak = self();
  view.whenDrawn([weak] {
    auto host = weak.lock();
    if (!host) return;
    // The list is taken out before any waiter runs, so each runs once. If two views are watched,
    // the first one drawn takes all the waiters and the second finds none. A waiter that calls
    // whenSomethingDrawn again adds to the host's emptied list, not to the one being walked.
    auto waiters = std::move(host->drawnWaiters_);
    host->drawnWaiters_.clear();
    for (auto& waiter : waiters) waiter();
  });
}

void KeloSDKView::hideAlert() { waitAlert_.hide(); }

bool KeloSDKView::textFieldShouldChangeCharacters(platform::TextField& field, std::size_t location,
                                                  std::size_t length, const std::string& replacement) {
  // Told of the edit before the field applies it, as the range refers to the old text. The edit
  // itself is always let through.
  amount_.fieldWillChange(field, location, length, replacement);
  return true;
}

bool KeloSDKView::textFieldShouldReturn(platform::TextField& field) {
  field.resignFirstResponder();
  return true;
}

}  // namespace kelo
