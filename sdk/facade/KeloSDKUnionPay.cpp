// UnionPay: start the client over the current view controller and show its result.
#include "platform/payment_clients.h"
#include "sdk/facade/KeloSDKCore.h"

namespace kelo {

namespace {
const char* const kUnionPayMode = "00";
}

void KeloSDKCore::startUnionPay(const std::optional<std::string>& tn,
                                std::function<void(const std::string&)> onResult) {
  // Stored before the client starts, so an immediate answer finds it. A second start replaces the
  // handler of the first.
  unionPayResult_ = std::move(onResult);
  platform::Responder* controller = getCurrentRootViewController();
  // Weak, so a pending payment does not keep the core alive.
  std::weak_ptr<platform::UnionPayDelegate> self = shared_from_this();
  environment().unionPayClient().startPay(tn.value_or(""), kUnionPayMode, controller, self);
}

void KeloSDKCore::unionPayResult(const std::string& result) {
  showAlertMessage("支付结果：" + result);
  // Emptied before the call, so a handler that starts another payment keeps its newly stored
  // handler.
  auto onResult = std::move(unionPayResult_);
  unionPayResult_ = nullptr;
  if (onResult)
    onResult(result);
  else
    reportPayResult(KeloPayResult{"unionpay", result, "", false, "", KeloPayOutcome::NotPaid});
}

}  // namespace kelo
