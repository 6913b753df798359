// The host view itself: creation, the pages it opens, the wait alert and the
// amount field's delegate (the mirror is AmountMirror's).
#include <memory>

#include "platform/bundle.h"
#include "platform/log.h"
#include "platform/url.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/bridge/WindowTransitions.h"
#include "sdk/host/KeloSDKView.h"

namespace kelo {

namespace {

constexpr const char* kLoginPage = "cache://default/default.login.index.html";
constexpr const char* kPayPage = "cache://tmp5/order.html";
constexpr const char* kUserCenterPage = "cache://tmp5/user.html";

}  // namespace

KeloSDKView::KeloSDKView(platform::Rect frame) : platform::View(frame) {
  setBackgroundColor(platform::Color::clear());
  userInfo_ = std::make_shared<UserInfo>();
}

std::shared_ptr<KeloSDKView> KeloSDKView::initWithFrame(platform::Rect frame) {
  return std::make_shared<KeloSDKView>(frame);
}

std::shared_ptr<KeloSDKView> KeloSDKView::self() {
  return std::static_pointer_cast<KeloSDKView>(weak_from_this().lock());
}

std::shared_ptr<platform::View> KeloSDKView::topmostWindow() const {
  return subviews().empty() ? nullptr : subviews().back();
}

KeloSDKView::PageRequest KeloSDKView::loginPage() { return {kLoginPage, "login"}; }

void KeloSDKView::loadLoginPage() { loadKeloWebViewWithURL(kLoginPage, "login"); }
void KeloSDKView::loadPayPage() { loadKeloWebViewWithURL(kPayPage, "pay"); }
void KeloSDKView::loadUserCenterPage() { loadKeloWebViewWithURL(kUserCenterPage, "user"); }

void KeloSDKView::loadKeloWebViewWithURL(const std::string& url, const std::string& viewName) {
  platform::Rect pageFrame{0, 0, frame().width, frame().height};
  auto page = KeloWebView::initWithFrame(pageFrame, viewName, self());
  // Stacked and hidden before the load starts: a page whose package is missing
  // takes itself off the stack from inside the load, and a page shows only when
  // it has finished loading.
  page->setHidden(true);
  addSubview(page);
  platform::URLRequest request;
  request.url = url;
  page->loadRequest(request);
}

void KeloSDKView::loadLocalHtml() {
  platform::NSLog("mainBundel = " + platform::Bundle::main().bundlePath());
  platform::Rect pageFrame{0, 0, frame().width, frame().height};
  auto page = KeloWebView::initWithFrame(pageFrame, "local", self());
  addSubview(page);
  platform::URLRequest request;
  request.url = kLoginPage;
  page->loadRequest(request);

  page->layer().addAnimation(makeSlideInTransition());
}

void KeloSDKView::loadTestPage() {
  auto path = platform::Bundle::main().pathForResource("test", "html");
  if (!path) {
    // Nothing to open: a page view without a page would only cover the game.
    platform::NSLog("test.html not found in the app bundle");
    return;
  }
  platform::Rect pageFrame{0, 0, frame().width, frame().height};
  auto page = KeloWebView::initWithFrame(pageFrame, "test", self());
  addSubview(page);
  platform::URLRequest request;
  request.url = platform::URL::fileURLWithPath(*path).absoluteString();
  page->loadRequest(request);
}

void KeloSDKView::showAlertWait() { waitAlert_.show(); }

void KeloSDKView::hideAlert() { waitAlert_.hide(); }

bool KeloSDKView::textFieldShouldChangeCharacters(platform::TextField& field, std::size_t location,
                                                  std::size_t length, const std::string& replacement) {
  amount_.fieldWillChange(field, location, length, replacement);
  return true;
}

bool KeloSDKView::textFieldShouldReturn(platform::TextField& field) {
  field.resignFirstResponder();
  return true;
}

}  // namespace kelo
