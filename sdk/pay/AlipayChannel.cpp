/*
 * Starts an Alipay payment and later judges the string the client returns. Starting needs a URL
 * scheme from the Info.plist. Reading parses the string, checks the signature where the status
 * claims payment, and then ties the signed text to the order; the outcome stays NotPaid unless all
 * of this holds.
 */
#include "sdk/pay/AlipayChannel.h"

#include <optional>

#include "platform/bundle.h"
#include "platform/log.h"
#include "platform/payment_clients.h"
#include "sdk/pay/AlipayResultParser.h"
#include "sdk/util/RsaKeys.h"
#include "sdk/util/Settings.h"
#include "sdk/env/SdkEnvironment.h"

namespace kelo {

namespace {
constexpr int kStatusPaid = 9000;

// The first scheme of the first URL type in the Info.plist.
std::optional<std::string> appURLScheme() {
  auto types = platform::Bundle::main().objectForInfoDictionaryKey("CFBundleURLTypes");
  if (!types || !types->is_array() || types->empty()) return std::nullopt;
  const auto& first = (*types)[0];
  if (!first.is_object()) return std::nullopt;
  auto schemes = first.find("CFBundleURLSchemes");
  if (schemes == first.end() || !schemes->is_array() || schemes->empty() || !(*schemes)[0].is_string()) {
    return std::nullopt;
  }
  return (*schemes)[0].get<std::string>();
}
}  // namespace

void AlipayChannel::pay(SdkEnvironment& environment, const std::string& signedOrder,
                        std::function<void(const std::string&)> onResult) {
  auto scheme = appURLScheme();
  if (!scheme || scheme->empty()) {
    // `onResult` is not called on this path, so a caller waiting for it hears nothing.
    platform::NSLog("支付宝支付无法开始: Info.plist 未声明 URL scheme");
    return;
  }
  auto& client = environment.alipayClient();
  client.setFullScreen();
  client.pay(signedOrder, *scheme, std::move(onResult));
}

// For 9000 the signed part is checked with the Alipay public key.
KeloPayResult AlipayChannel::readResult(const std::string& resultString, const std::optional<std::string>& order,
                                        const Settings& settings) {
  AlipayResult parsed = parseAlipayResult(resultString);
  bool valid = false;
  if (parsed.status == kStatusPaid && parsed.resultText && parsed.signature) {
    valid = RsaKeys::verifySha1Base64(*parsed.resultText, *parsed.signature, settings.alipayPublicKey);
  }
  KeloPayResult result{"alipay", std::to_string(parsed.status), parsed.message, valid, "", KeloPayOutcome::NotPaid};
  // The added "&" makes the match end at an item boundary: the order a=1 matches a=1&b=2 but not
  // a=12&b=2. Testing `valid` first guarantees that resultText holds a value.
  bool forThisOrder = !order || (valid && parsed.resultText->rfind(*order + "&", 0) == 0);
  if (valid && forThisOrder) result.outcome = KeloPayOutcome::Paid;
  return result;
}

}  // namespace kelo
