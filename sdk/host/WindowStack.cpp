#include "sdk/host/WindowStack.h"

#include "sdk/bridge/KeloWebView.h"
#include "sdk/host/KeloSDKView.h"

namespace kelo {

std::shared_ptr<KeloWebView> WindowStack::openPage(const std::optional<std::string>& url, const std::string& viewName,
                                                   bool hidden, std::optional<KeloScreen> screen) {
  platform::Rect frame{0, 0, host_.frame().width, host_.frame().height};
  auto page = KeloWebView::initWithFrame(frame, viewName, host_.self());
  page->setScreen(screen);
  // Stacked and hidden before the load starts: a page whose package is missing
  // takes itself off the stack from inside the load, and a hidden page shows
  // only when it has finished loading.
  if (hidden) page->setHidden(true);
  page->setAutoresizingMask(platform::kAutoresizingFlexibleSize);
  host_.addSubview(page);
  if (url) {
    platform::URLRequest request;
    request.url = *url;
    page->loadRequest(request);
  }
  return page;
}

std::shared_ptr<platform::View> WindowStack::topmost() const {
  const auto& windows = host_.subviews();
  return windows.empty() ? nullptr : windows.back();
}

}  // namespace kelo
