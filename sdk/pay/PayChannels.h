#pragma once
// The payment routes of the pages on a host view: Alipay (the order string
// signed and handed to the client, AlipayChannel), UnionPay (the facade
// starts its client), the end of a payment (PayEnding) and the remote cashier
// page (PayWindow).
#include "sdk/bridge/PagePayment.h"

namespace kelo {

class PayChannels : public PagePayment {
 public:
  void payWithAlipay(KeloWebView& page, const std::optional<std::string>& query) override;
  std::optional<std::string> signOrder(const std::string& orderString) override;
  void payWithUnionPay(KeloWebView& page, const std::optional<std::string>& tn) override;
  void paymentResult(KeloWebView& page, const std::string& resultString) override;
  void alreadyPaid(KeloWebView& page, const std::string& channel) override;
  void openCashier(KeloWebView& page, const std::string& url) override;
  void closeCashier(KeloWebView& page) override;
};

}  // namespace kelo
