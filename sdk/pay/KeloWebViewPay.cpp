// The order handed to the pay page, the routing of the pay command, and the
// pay web view with its close button.
#include <algorithm>
#include <cctype>

#include "platform/controls.h"
#include "platform/log.h"
#include "platform/url.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/bridge/WindowTags.h"
#include "sdk/env/SdkEnvironment.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/pay/PayParams.h"
#include "sdk/util/JsonText.h"

namespace kelo {

namespace {
const platform::Rect kCloseButtonFrame{5, 15, 32, 32};

// An https URL with a host.
bool isCashierURL(const std::string& text) {
  auto url = platform::URL::parse(text);
  if (!url || url->scheme().size() != 5 || !url->host() || url->host()->empty()) return false;
  std::string scheme = url->scheme();
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "https" && url->resourceSpecifier().rfind("//", 0) == 0;
}

nlohmann::json textOf(const std::optional<std::string>& field) {
  // An absent field is written as "" so that the page always finds a string.
  return field.value_or("");
}
}  // namespace

std::string KeloWebView::getOrderInfo(const std::optional<std::string>&) {
  nlohmann::json order = nlohmann::json::object();
  auto parent = parentView();
  auto info = parent ? parent->keloOrderInfo() : nullptr;
  KeloOrderInfo::Text none;
  order["amount"] = textOf(info ? info->amount() : none);
  order["desc"] = textOf(info ? info->desc() : none);
  order["player"] = textOf(info ? info->player() : none);
  order["http://"] = textOf(info ? info->notifyurl() : none);
  order["count"] = textOf(info ? info->count() : none);
  order["server"] = textOf(info ? info->server() : none);
  order["ext"] = textOf(info ? info->ext() : none);
  return jsonText(order);
}

void KeloWebView::doPay(const std::optional<std::string>& query) {
  const std::string q = query.value_or("");
  QueryDictionary pairs = dictionaryFromQuery(query);
  auto type = pairs.find("type");
  auto paytype = pairs.find("paytype");
  if (type != pairs.end() && type->second == "1") {
    // The address follows "&url" and one more character (the "=").
    std::size_t at = q.find("&url");
    if (at == std::string::npos) return;  // no address to open
    std::size_t start = std::min(at + 4 + 1, q.size());
    openPayWebView(q.substr(start));
    return;
  }
  if (type != pairs.end() && type->second == "2") {
    if (paytype == pairs.end()) return;
    if (paytype->second == "alipay") {
      doAliPay(query);
    } else if (paytype->second == "unionpay") {
      sdkEnvironment().events().startUnionPay(payParamString(pairs, "tn"));
    }
    return;
  }
  openPayWebView(q);
}

void KeloWebView::openPayWebView(const std::string& url) {
  auto parent = parentView();
  if (!parent) return;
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
  if (auto older = parent->payWebView()) older->removeFromSuperview();
  platform::Rect hostFrame = parent->frame();
  auto payView = std::make_shared<platform::WebView>(platform::Rect{0, 0, hostFrame.width, hostFrame.height});
  payView->setDelegate(std::static_pointer_cast<platform::WebViewDelegate>(self()));
  platform::URLRequest request;
  request.url = url;
  payView->loadRequest(request);
  payView->setBackgroundColor(platform::Color::clear());
  payView->setOpaque(false);
  payView->setTag(kPayWebViewTag);
  parent->addSubview(payView);
  parent->setPayWebView(payView);

  auto close = platform::Button::buttonWithType(platform::Button::kTypeCustom);
  close->setBackgroundImage("vusk_btn_close.png", platform::kControlStateNormal);
  close->setTitleColor(platform::Color::black(), platform::kControlStateNormal);
  close->setFrame(kCloseButtonFrame);
  std::weak_ptr<KeloWebView> opener = self();
  close->addTarget(
      [opener] {
        if (auto view = opener.lock()) view->closePayWebView();
      },
      platform::kControlEventTouchUpInside);
  payView->addSubview(close);
}

void KeloWebView::closePayWebView() {
  auto parent = parentView();
  if (!parent) return;
  if (auto payView = parent->payWebView()) payView->removeFromSuperview();
}

void KeloWebView::closeWebView() { removeFromSuperview(); }

}  // namespace kelo
