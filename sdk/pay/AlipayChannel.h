#pragma once
// The Alipay client's side of a payment: handing it the signed order with the
// app's URL scheme, and reading back (for 9000 verifying) its result, which
// the game hears as a pay result.
#include <functional>
#include <string>

namespace kelo {

class AlipayChannel {
 public:
  // Hands the signed order to the client; `onResult` receives the client's
  // result string. Nothing is paid when the Info.plist declares no URL scheme.
  static void pay(const std::string& signedOrder, std::function<void(const std::string&)> onResult);
  // Reads a result string and tells the game how the payment ended.
  static void handleResult(const std::string& resultString);
};

}  // namespace kelo
