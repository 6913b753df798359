#include "platform/web_view.h"

namespace platform {

namespace {
std::string lowercase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}
}  // namespace

std::string documentOrigin(const std::string& url) {
  auto parsed = URL::parse(url);
  if (!parsed) return "null";
  std::string scheme = lowercase(parsed->scheme());
  if (scheme == "file") return "file://";
  const std::string& rest = parsed->resourceSpecifier();
  if (rest.compare(0, 2, "//") != 0 || !parsed->host() || parsed->host()->empty()) return "null";
  std::string authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  std::string port;
  if (auto colon = authority.rfind(':'); colon != std::string::npos && authority.find(']', colon) == std::string::npos)
    port = authority.substr(colon + 1);
  if ((scheme == "https" && port == "443") || (scheme == "http" && port == "80")) port.clear();
  return scheme + "://" + lowercase(*parsed->host()) + (port.empty() ? "" : ":" + port);
}

WebView::WebView(Rect frame) : View(frame, ViewKind::Web) {}

WebViewPeer* WebView::webPeer() const { return dynamic_cast<WebViewPeer*>(peer()); }

void WebView::loadRequest(const URLRequest& request) {
  if (auto* p = webPeer()) p->load(request);
}

void WebView::evaluateJavaScript(const std::string& script) {
  if (auto* p = webPeer()) p->evaluateJavaScript(script);
}

void WebView::evaluateJavaScript(const std::string& script, const NavigationSource& document) {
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
