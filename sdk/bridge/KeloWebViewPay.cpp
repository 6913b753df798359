// The pay commands: the order handed to the pay page, and the routing of the
// pay command to the payment routes the host view gave (PagePayment).
#include <algorithm>

#include "sdk/bridge/KeloWebView.h"
#include "sdk/bridge/PayParams.h"
#include "sdk/util/JsonText.h"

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

void KeloWebView::doAliPay(const std::optional<std::string>& query) {
  if (payment_) payment_->payWithAlipay(*this, query);
}

std::optional<std::string> KeloWebView::doRsa(const std::string& orderString) {
  return payment_ ? payment_->signOrder(orderString) : std::nullopt;
}

void KeloWebView::paymentResult(const std::string& resultString) {
  if (payment_) payment_->paymentResult(*this, resultString);
}

void KeloWebView::startUnionPay(const std::optional<std::string>& tn) {
  if (payment_) payment_->payWithUnionPay(*this, tn);
}

void KeloWebView::payAlreadyPaid(const std::optional<std::string>& channel) {
  if (payment_) payment_->alreadyPaid(*this, channel.value_or(""));
}

void KeloWebView::openPayWebView(const std::string& url) {
  if (payment_) payment_->openCashier(*this, url);
}

void KeloWebView::closePayWebView() {
  if (payment_) payment_->closeCashier(*this);
}

void KeloWebView::closeWebView() { removeFromSuperview(); }

}  // namespace kelo
