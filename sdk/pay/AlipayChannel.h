#pragma once
// The Alipay client's side of a payment: handing it the signed order with the
// app's URL scheme, and reading back (for 9000 verifying) its result, which
// the game hears as a pay result.
#include <functional>
#include <optional>
#include <string>

#include "kelo/KeloSdkDelegate.h"
#include "sdk/env/SdkEnvironment.h"

namespace kelo {

class AlipayChannel {
 public:
  // Hands the signed order to the client; `onResult` receives the client's
  // result string. Nothing is paid when the Info.plist declares no URL scheme.
  static void pay(SdkEnvironment& environment, const std::string& signedOrder,
                  std::function<void(const std::string&)> onResult);
  // Reads a result string: a 9000 is Paid when its signature verifies and,
  // when `order` (the order string handed to the client) is known, its signed
  // result is about that order (the service signs the order string followed by
  // its own items). The order number is left for the caller.
  static KeloPayResult readResult(const std::string& resultString, const std::optional<std::string>& order,
                                  const Settings& settings);
};

}  // namespace kelo
