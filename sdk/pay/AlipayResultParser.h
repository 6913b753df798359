#pragma once
// Reads the result string that the Alipay client hands back after a payment.
#include <optional>
#include <string>

namespace kelo {

struct AlipayResult {
  int status = 0;                          // 9000: paid; 6001, 7001 and others: not paid
  std::string message = "未知错误。";       // the memo
  std::optional<std::string> resultText;   // the signed part of the result
  std::optional<std::string> signature;    // plain Base64, as the service sent it
  std::optional<std::string> signType;     // "RSA"
};

// Two forms are read:
//  - key/value: resultStatus={9000};memo={...};result={...}
//  - JSON: {"memo":{"ResultStatus":"9000","memo":"...","result":"..."}}
// Anything else yields status 0.
AlipayResult parseAlipayResult(const std::string& resultString);

}  // namespace kelo
