// The Alipay channel: sign the page's order string and hand it to the client
// (AlipayChannel), whose result comes back to paymentResult.
#include "sdk/bridge/KeloWebView.h"
#include "sdk/pay/AlipayChannel.h"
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
  ResultOperation operation = result();
  AlipayChannel::pay(signedOrder, [target, operation](const std::string& resultString) {
    // The page may have been closed while the client's screens were shown; the
    // game still hears how the payment ended.
    auto view = target.lock();
    if (view && operation) {
      ((*view).*operation)(resultString);
    } else if (!view) {
      AlipayChannel::handleResult(resultString);
    }
  });
}

std::optional<std::string> KeloWebView::doRsa(const std::string& orderString) {
  return RsaKeys::signOrder(orderString, sdkEnvironment().settings().orderSigningKey);
}

void KeloWebView::paymentResult(const std::string& resultString) { AlipayChannel::handleResult(resultString); }

}  // namespace kelo
