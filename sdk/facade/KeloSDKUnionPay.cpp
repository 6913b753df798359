// UnionPay: start the client over the current view controller and show its result.
#include "platform/payment_clients.h"
#include "sdk/facade/KeloSDKCore.h"

namespace kelo {

namespace {
const char* const kUnionPayMode = "00";
}

void KeloSDKCore::startUnionPay(const std::optional<std::string>& tn) {
  platform::Responder* controller = getCurrentRootViewController();
  std::weak_ptr<platform::UnionPayDelegate> self = shared_from_this();
  environment().unionPayClient().startPay(tn.value_or(""), kUnionPayMode, controller, self);
}

void KeloSDKCore::unionPayResult(const std::string& result) {
  showAlertMessage("支付结果：" + result);
  reportPayResult(KeloPayResult{"unionpay", result, "", false});
}

}  // namespace kelo
