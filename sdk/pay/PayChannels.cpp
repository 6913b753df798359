#include "sdk/pay/PayChannels.h"

#include "sdk/bridge/KeloWebView.h"
#include "sdk/bridge/PayParams.h"
#include "sdk/pay/AlipayChannel.h"
#include "sdk/pay/PayEnding.h"
#include "sdk/pay/PayWindow.h"
#include "sdk/util/RsaKeys.h"
#include "sdk/util/Settings.h"

namespace kelo {

void PayChannels::payWithAlipay(KeloWebView& page, const std::optional<std::string>& query) {
  // Without an order string, or without a signature, there is nothing to pay.
  auto order = payParamString(KeloWebView::dictionaryFromQuery(query), "orderinfo");
  if (!order) return;
  auto signature = page.doRsa(*order);
  if (!signature) {
    environment_->events().reportFailure(KeloErrorCode::OrderSigningKeyUnusable,
                                             "the Alipay order cannot be signed: order_signing_key is not a usable "
                                             "RSA private key");
    return;
  }
  std::string signedOrder = RsaKeys::signedOrderString(*order, *signature);
  std::weak_ptr<KeloWebView> target = page.self();
  // The order the payment is for is the one shown now; the game may hand the
  // page another before the result comes.
  std::string number = PayEnding::orderNumberOf(page);
  AlipayChannel::pay(*environment_, signedOrder,
                     [environment = environment_, target, number, order = *order](const std::string& resultString) {
    // The page may have been closed while the client's screens were shown; the
    // game still hears how the payment ended. A page that takes no results hears nothing.
    auto view = target.lock();
    if (view && !view->result()) return;
    KeloPayResult result = AlipayChannel::readResult(resultString, order, environment->settings());
    result.orderNumber = number;
    PayEnding::finish(*environment, target, result);
  });
}

std::optional<std::string> PayChannels::signOrder(const std::string& orderString) {
  return RsaKeys::signOrder(orderString, environment_->settings().orderSigningKey);
}

void PayChannels::payWithUnionPay(KeloWebView& page, const std::optional<std::string>& tn) {
  std::weak_ptr<KeloWebView> target = page.self();
  std::string number = PayEnding::orderNumberOf(page);
  environment_->events().startUnionPay(tn, [environment = environment_, target, number](const std::string& word) {
    KeloPayOutcome outcome = word == "success" ? KeloPayOutcome::Paid : KeloPayOutcome::NotPaid;
    PayEnding::finish(*environment, target, KeloPayResult{"unionpay", word, "", false, number, outcome});
  });
}

// A result that comes without its payment (the order string is not known here).
void PayChannels::paymentResult(KeloWebView& page, const std::string& resultString) {
  KeloPayResult result = AlipayChannel::readResult(resultString, std::nullopt, environment_->settings());
  result.orderNumber = PayEnding::orderNumberOf(page);
  PayEnding::finish(*environment_, page.self(), result);
}

void PayChannels::alreadyPaid(KeloWebView& page, const std::string& channel) {
  PayEnding::alreadyPaid(*environment_, page, channel);
}

void PayChannels::openCashier(KeloWebView& page, const std::string& url) {
  if (auto parent = page.parentView()) PayWindow::open(*parent, url, page.self());
}

void PayChannels::closeCashier(KeloWebView& page) {
  if (auto parent = page.parentView()) PayWindow::close(*parent);
}

}  // namespace kelo
