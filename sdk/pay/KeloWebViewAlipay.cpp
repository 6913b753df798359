// The Alipay channel: sign the page's order string, hand it to the client, and
// read back (and for 9000 verify) the client's result.
#include "platform/bundle.h"
#include "platform/log.h"
#include "platform/payment_clients.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/env/SdkEnvironment.h"
#include "sdk/pay/AlipayResultParser.h"
#include "sdk/pay/PayParams.h"
#include "sdk/util/RsaKeys.h"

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

// Reads a result string and tells the game how the payment ended; for 9000 the
// signed part is checked with the Alipay public key.
void handleAlipayResult(const std::string& resultString) {
  AlipayResult parsed = parseAlipayResult(resultString);
  bool valid = false;
  if (parsed.status == kStatusPaid && parsed.resultText && parsed.signature) {
    valid = RsaKeys::verifySha1Base64(*parsed.resultText, *parsed.signature, sdkEnvironment().settings().alipayPublicKey);
  }
  sdkEnvironment().events().reportPayResult(
      KeloPayResult{"alipay", std::to_string(parsed.status), parsed.message, valid});
}
}  // namespace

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
  auto scheme = appURLScheme();
  if (!scheme || scheme->empty()) {
    platform::NSLog("支付宝支付无法开始: Info.plist 未声明 URL scheme");
    return;
  }
  std::string signedOrder = RsaKeys::signedOrderString(*order, *signature);
  std::weak_ptr<KeloWebView> target = self();
  ResultOperation operation = result();
  auto& client = sdkEnvironment().alipayClient();
  client.setFullScreen();
  client.pay(signedOrder, *scheme, [target, operation](const std::string& resultString) {
    // The page may have been closed while the client's screens were shown; the
    // game still hears how the payment ended.
    auto view = target.lock();
    if (view && operation) {
      ((*view).*operation)(resultString);
    } else if (!view) {
      handleAlipayResult(resultString);
    }
  });
}

std::optional<std::string> KeloWebView::doRsa(const std::string& orderString) {
  return RsaKeys::signOrder(orderString, sdkEnvironment().settings().orderSigningKey);
}

void KeloWebView::paymentResult(const std::string& resultString) { handleAlipayResult(resultString); }

}  // namespace kelo
