/*
 * Links a web view with its backend peer in both directions. Loads, scripts and queries go down
 * through webPeer() and do nothing, or return an empty value, when there is none. Load results,
 * alerts and page messages go up to the delegate and are dropped without one.
 */
#include "platform/web_view.h"

namespace platform {

WebView::WebView(Rect frame) : View(frame, ViewKind::Web) {}

// A missing peer and one of another type both give null, so callers need only one check.
WebViewPeer* WebView::webPeer() const { return dynamic_cast<WebViewPeer*>(peer()); }

void WebView::loadRequest(const URLRequest& request) {
  if (auto* p = webPeer()) p->load(request);
}

void WebView::evaluateJavaScript(const std::string& script) {
  if (auto* p = webPeer()) p->evaluateJavaScript(script);
}

void WebView::evaluateJavaScript(const std::string& script, const NavigationSource& document) {
  // Frame id 0 stands for no frame, so the script is dropped before the peer sees it.
  if (document.frameId == 0) return;
  if (auto* p = webPeer()) p->evaluateJavaScriptIn(script, document);
}

NavigationSource WebView::navigationSource() const {
  if (auto* p = webPeer()) return p->currentNavigationSource();
  return {};
}

std::string WebView::currentURL() const {
  if (auto* p = webPeer()) return p->currentURL();
  return {};
}

bool WebView::decideNavigation(const URLRequest& request, NavigationType type) {
  if (auto d = delegate()) return d->webViewShouldStartLoad(*this, request, type);
  // Without a delegate every navigation goes ahead.
  return true;
}

void WebView::notifyFinished() {
  if (auto d = delegate()) d->webViewDidFinishLoad(*this);
}

void WebView::notifyFailed(const Error& error) {
  if (auto d = delegate()) d->webViewDidFailLoad(*this, error);
}

void WebView::notifyAlert(const std::string& message) {
  if (auto d = delegate()) d->webViewRunJavaScriptAlert(*this, message);
}

void WebView::notifyMessage(const std::string& message, const NavigationSource& sender) {
  if (auto d = delegate()) d->webViewDidReceiveMessage(*this, message, sender);
}

}  // namespace platform
