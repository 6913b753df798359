#include "sdk/host/WindowStack.h"

#include "sdk/bridge/KeloWebView.h"

namespace kelo {

std::shared_ptr<KeloWebView> WindowStack::openPage(const std::shared_ptr<PageHost>& host,
                                                   const std::optional<std::string>& url, const std::string& viewName,
                                                   bool hidden, std::optional<KeloScreen> screen) {
  platform::View& view = host->hostView();
  platform::Rect frame{0, 0, view.frame().width, view.frame().height};
  auto page = KeloWebView::initWithFrame(frame, viewName, host);
  page->setScreen(screen);
  // Stacked and hidden before the load starts: a page whose package is missing
  // takes itself off the stack from inside the load, and a hidden page shows
  // only when it has finished loading.
  if (hidden) page->setHidden(true);
  page->setAutoresizingMask(platform::kAutoresizingFlexibleSize);
  view.addSubview(page);
  if (url) {
    platform::URLRequest request;
    request.url = *url;
    page->loadRequest(request);
  }
  return page;
}

std::shared_ptr<platform::View> WindowStack::topmost(const platform::View& host) {
  const auto& windows = host.subviews();
  return windows.empty() ? nullptr : windows.back();
}

}  // namespace kelo
