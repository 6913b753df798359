// The order handed to the pay page and the routing of the pay command; the
// pay web view itself is PayWindow's.
#include <algorithm>

#include "sdk/bridge/KeloWebView.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/pay/PayEnding.h"
#include "sdk/pay/PayParams.h"
#include "sdk/pay/PayWindow.h"
#include "sdk/util/JsonText.h"
#include "sdk/env/SdkEnvironment.h"

namespace kelo {

namespace {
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
  // The payment server takes the game's order number as the order's key.
  order["order_no"] = textOf(info ? info->orderNumber() : none);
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
      startUnionPay(payParamString(pairs, "tn"));
    }
    return;
  }
  openPayWebView(q);
}

void KeloWebView::startUnionPay(const std::optional<std::string>& tn) {
  std::weak_ptr<KeloWebView> target = self();
  std::string number = PayEnding::orderNumberOf(*this);
  sdkEnvironment().events().startUnionPay(tn, [target, number](const std::string& word) {
    KeloPayOutcome outcome = word == "success" ? KeloPayOutcome::Paid : KeloPayOutcome::NotPaid;
    PayEnding::finish(target, KeloPayResult{"unionpay", word, "", false, number, outcome});
  });
}

void KeloWebView::payAlreadyPaid(const std::optional<std::string>& channel) {
  PayEnding::alreadyPaid(*this, channel.value_or(""));
}

void KeloWebView::openPayWebView(const std::string& url) {
  if (auto parent = parentView()) PayWindow::open(*parent, url, self());
}

void KeloWebView::closePayWebView() {
  if (auto parent = parentView()) PayWindow::close(*parent);
}

void KeloWebView::closeWebView() { removeFromSuperview(); }

}  // namespace kelo
