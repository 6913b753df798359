#include "sdk/pay/PayWindow.h"

#include "platform/controls.h"
#include "platform/log.h"
#include "platform/url.h"
#include "platform/web_view.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/bridge/WindowTags.h"

namespace kelo {

namespace {
const platform::Rect kCloseButtonFrame{5, 15, 32, 32};

// An https URL with a host.
bool isCashierURL(const std::string& text) {
  return platform::documentOrigin(text).rfind("https://", 0) == 0;
}
}  // namespace

void PayWindow::open(PageHost& host, const std::string& url, const std::shared_ptr<KeloWebView>& opener) {
  // A pay page is a remote cashier: a local file or any other scheme is
  // refused (a file page could read the app's files).
  if (!isCashierURL(url)) {
    auto parsed = platform::URL::parse(url);
    platform::NSLog("pay web view: refused an address that is not https (scheme \"" +
                    (parsed ? parsed->scheme() : std::string()) + "\")");
    return;
  }
  // Only one pay web view at a time: the host keeps a single reference, and an
  // older one left behind could no longer be closed by "removeWebView".
  if (auto older = host.payWebView()) older->removeFromSuperview();
  platform::Rect hostFrame = host.hostView().frame();
  auto payView = std::make_shared<platform::WebView>(platform::Rect{0, 0, hostFrame.width, hostFrame.height});
  payView->setDelegate(std::static_pointer_cast<platform::WebViewDelegate>(opener));
  platform::URLRequest request;
  request.url = url;
  payView->loadRequest(request);
  payView->setBackgroundColor(platform::Color::clear());
  payView->setOpaque(false);
  payView->setTag(kPayWebViewTag);
  payView->setAutoresizingMask(platform::kAutoresizingFlexibleSize);
  host.hostView().addSubview(payView);
  host.contentBecameVisible(*payView);
  host.setPayWebView(payView);

  auto close = platform::Button::buttonWithType(platform::Button::kTypeCustom);
  close->setBackgroundImage("vusk_btn_close.png", platform::kControlStateNormal);
  close->setTitleColor(platform::Color::black(), platform::kControlStateNormal);
  close->setFrame(kCloseButtonFrame);
  std::weak_ptr<KeloWebView> weakOpener = opener;
  close->addTarget(
      [weakOpener] {
        if (auto view = weakOpener.lock()) view->closePayWebView();
      },
      platform::kControlEventTouchUpInside);
  payView->addSubview(close);
}

void PayWindow::close(PageHost& host) {
  if (auto payView = host.payWebView()) payView->removeFromSuperview();
}

}  // namespace kelo
