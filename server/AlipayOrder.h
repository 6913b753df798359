#pragma once
// The Alipay service's order string: key="value" items joined by "&", and the
// signed form ORDER&sign="ESCAPED BASE64"&sign_type="RSA".
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelo::alipay {

using Items = std::vector<std::pair<std::string, std::string>>;

// key="value"&key="value"...; nothing when the text is not of that form.
std::optional<Items> parseOrderString(const std::string& text);
std::string buildOrderString(const Items& items);
std::optional<std::string> itemValue(const Items& items, const std::string& key);
// A value that can stand between the quotes of an order string.
bool isSafeValue(const std::string& value);

struct SignedOrder {
  std::string order;      // the text before the first &sign="
  std::string signature;  // raw signature bytes (escapes and Base64 undone)
  std::string signType;
};
// Splits ORDER&sign="SIG"&sign_type="TYPE" (the signature text escaped as %XX);
// nothing when the shape does not match or the signature is not Base64.
std::optional<SignedOrder> splitSignedOrder(const std::string& text);

// The sandbox service's answers, in the key/value result form.
std::string successResult(const std::string& resultText, const std::string& base64Signature);
extern const char* const kCancelResult;          // 6001, the user left the cashier
extern const char* const kBadSignatureResult;    // 4000, the order's signature did not verify
extern const char* const kOrderMismatchResult;   // 4000, signed fields differ from the issued order (or none issued)
extern const char* const kAlreadyPaidResult;     // 4000, the order was paid before
extern const char* const kNetworkErrorResult;    // 6001, the cashier could not reach the service

}  // namespace kelo::alipay
