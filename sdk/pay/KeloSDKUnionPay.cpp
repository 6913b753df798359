// UnionPay: start the client over the current view controller and show its result.
#include "platform/payment_clients.h"
#include "sdk/facade/KeloSDK.h"

namespace kelo {

namespace {
const char* const kUnionPayMode = "00";
}

void KeloSDK::startUnionPay(const std::optional<std::string>& tn) {
  platform::Responder* controller = getCurrentRootViewController();
  std::weak_ptr<platform::UnionPayDelegate> self = shared();
  platform::unionPayClient().startPay(tn.value_or(""), kUnionPayMode, controller, self);
}

void KeloSDK::unionPayResult(const std::string& result) {
  showAlertMessage("支付结果：" + result);
  reportPayResult(KeloPayResult{"unionpay", result, "", false});
}

}  // namespace kelo

namespace kelo {

void KeloSDK::reportPayResult(const KeloPayResult& result) {
  if (auto* listener = dynamic_cast<KeloPayResultCallback*>(delegate_.get())) listener->payResultCallback(result);
}

}  // namespace kelo
