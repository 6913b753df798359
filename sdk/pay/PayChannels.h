#pragma once
// The payment routes of the pages on a host view: Alipay (the order string
// signed and handed to the client, AlipayChannel), UnionPay (the facade
// starts its client), the end of a payment (PayEnding) and the remote cashier
// page (PayWindow).
#include <memory>

#include "sdk/bridge/PagePayment.h"
#include "sdk/env/SdkEnvironment.h"

namespace kelo {

class PayChannels : public PagePayment {
 public:
  // Pays with the environment's clients and keys and tells its events.
  explicit PayChannels(std::shared_ptr<SdkEnvironment> environment) : environment_(std::move(environment)) {}

  void payWithAlipay(KeloWebView& page, const std::optional<std::string>& query) override;
  std::optional<std::string> signOrder(const std::string& orderString) override;
  void payWithUnionPay(KeloWebView& page, const std::optional<std::string>& tn) override;
  void paymentResult(KeloWebView& page, const std::string& resultString) override;
  void alreadyPaid(KeloWebView& page, const std::string& channel) override;
  void openCashier(KeloWebView& page, const std::string& url) override;
  void closeCashier(KeloWebView& page) override;

 private:
  std::shared_ptr<SdkEnvironment> environment_;
};

}  // namespace kelo
