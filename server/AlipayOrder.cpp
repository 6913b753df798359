/*
 * Converts between Alipay order text and key/value items, takes signed orders apart, and holds the
 * result strings a cashier answers with. A signed order goes through splitSignedOrder first; the
 * order text it returns is an untouched prefix of the input, so a signature can be checked over
 * those exact bytes before parseOrderString reads them. No function here verifies a signature or
 * keeps state between calls.
 */
#include "server/AlipayOrder.h"

#include "sdk/util/MyBase64.h"
#include "sdk/util/PercentCodec.h"

namespace kelo::alipay {

const char* const kCancelResult = "resultStatus={6001};memo={用户中途取消};result={}";
const char* const kBadSignatureResult = "resultStatus={4000};memo={订单签名错误};result={}";
const char* const kOrderMismatchResult = "resultStatus={4000};memo={订单信息不符};result={}";
const char* const kAlreadyPaidResult = "resultStatus={4000};memo={订单已支付};result={}";
const char* const kNetworkErrorResult = "resultStatus={6001};memo={网络连接错误};result={}";

// Values have no escapes: each runs to the next quote, so it may hold "&" or "=". In a="1"&b="2",
// eq is 1, close is 4, and the next item starts at 6. Repeated keys are all kept, in order.
std::optional<Items> parseOrderString(const std::string& text) {
  Items items;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eq = text.find("=\"", pos);
    if (eq == std::string::npos || eq == pos) return std::nullopt;
    std::string key = text.substr(pos, eq - pos);
    // The search for =" can run past a malformed item: a=1&b="2" would otherwise give the key
    // a=1&b.
    if (key.find_first_of("&\"=") != std::string::npos) return std::nullopt;
    size_t close = text.find('"', eq + 2);
    if (close == std::string::npos) return std::nullopt;
    items.emplace_back(key, text.substr(eq + 2, close - eq - 2));
    pos = close + 1;
    if (pos == text.size()) break;
    if (text[pos] != '&') return std::nullopt;
    ++pos;
    // A trailing "&" would otherwise end the loop and pass as a complete order.
    if (pos == text.size()) return std::nullopt;
  }
  if (items.empty()) return std::nullopt;
  return items;
}

std::string buildOrderString(const Items& items) {
  std::string out;
  for (auto& [key, value] : items) {
    if (!out.empty()) out += '&';
    out += key + "=\"" + value + "\"";
  }
  return out;
}

// With a repeated key the first value wins.
std::optional<std::string> itemValue(const Items& items, const std::string& key) {
  for (auto& [k, v] : items) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// Bytes from 0x80 up pass, so UTF-8 text is accepted, as is an empty value.
bool isSafeValue(const std::string& value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '&' || c == '{' || c == '}' || c == ';' || c == '\\') return false;
  }
  return true;
}

std::optional<SignedOrder> splitSignedOrder(const std::string& text) {
  static const std::string signMark = "&sign=\"", typeMark = "\"&sign_type=\"";
  size_t sign = text.find(signMark);
  if (sign == std::string::npos || sign == 0) return std::nullopt;
  size_t sigStart = sign + signMark.size();
  size_t type = text.find(typeMark, sigStart);
  if (type == std::string::npos) return std::nullopt;
  size_t typeStart = type + typeMark.size();
  // The size check keeps the mark's own opening quote from counting as the closing one, which
  // would make the length below wrap around.
  if (text.size() < typeStart + 1 || text.back() != '"') return std::nullopt;
  std::string signType = text.substr(typeStart, text.size() - 1 - typeStart);
  if (signType.find('"') != std::string::npos) return std::nullopt;
  auto base64 = percentDecode(text.substr(sigStart, type - sigStart));
  if (!base64) return std::nullopt;
  auto signature = MyBase64::decode(*base64);
  if (!signature || signature->empty()) return std::nullopt;
  return SignedOrder{text.substr(0, sign), *signature, signType};
}

std::string successResult(const std::string& resultText, const std::string& base64Signature) {
  // The signature item comes before the sign type, and the signature covers
  // exactly the text before "&sign=".
  return "resultStatus={9000};memo={};result={" + resultText + "&sign=\"" + base64Signature +
         "\"&sign_type=\"RSA\"}";
}

}  // namespace kelo::alipay
