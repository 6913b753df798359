// The Alipay channel: sign the page's order string and hand it to the client
// (AlipayChannel); its result ends the payment of the page's order (PayEnding).
#include "sdk/bridge/KeloWebView.h"
#include "sdk/pay/AlipayChannel.h"
#include "sdk/pay/PayEnding.h"
#include "sdk/pay/PayParams.h"
#include "sdk/util/RsaKeys.h"
#include "sdk/util/Settings.h"
#include "sdk/env/SdkEnvironment.h"

namespace kelo {

void KeloWebView::doAliPay(const std::optional<std::string>& query) {
  // Without an order string, or without a signature, there is nothing to pay.
  auto order = payParamString(dictionaryFromQuery(query), "orderinfo");
  if (!order) return;
  auto signature = doRsa(*order);
  if (!signature) {
    sdkEnvironment().events().reportFailure(KeloErrorCode::OrderSigningKeyUnusable,
                                             "the Alipay order cannot be signed: order_signing_key is not a usable "
                                             "RSA private key");
    return;
  }
  std::string signedOrder = RsaKeys::signedOrderString(*order, *signature);
  std::weak_ptr<KeloWebView> target = self();
  // The order the payment is for is the one shown now; the game may hand the
  // page another before the result comes.
  std::string number = PayEnding::orderNumberOf(*this);
  AlipayChannel::pay(signedOrder, [target, number, order = *order](const std::string& resultString) {
    // The page may have been closed while the client's screens were shown; the
    // game still hears how the payment ended. A page that takes no results hears nothing.
    auto view = target.lock();
    if (view && !view->result()) return;
    KeloPayResult result = AlipayChannel::readResult(resultString, order);
    result.orderNumber = number;
    PayEnding::finish(target, result);
  });
}

std::optional<std::string> KeloWebView::doRsa(const std::string& orderString) {
  return RsaKeys::signOrder(orderString, sdkEnvironment().settings().orderSigningKey);
}

// A result that comes without its payment (the order string is not known here).
void KeloWebView::paymentResult(const std::string& resultString) {
  KeloPayResult result = AlipayChannel::readResult(resultString, std::nullopt);
  result.orderNumber = PayEnding::orderNumberOf(*this);
  PayEnding::finish(self(), result);
}

}  // namespace kelo
