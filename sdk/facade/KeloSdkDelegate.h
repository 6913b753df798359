#pragma once
// The game's callback protocol. loginCallback is required; each optional message
// is its own interface, and the SDK sends it only when the delegate implements it.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kelo {

// The login notification: the name "userInfo" and the parsed login value (nothing
// when the page's value was not JSON).
struct KeloNotification {
  std::string name;
  std::optional<nlohmann::json> object;
};

class KeloSdkDelegate {
 public:
  virtual ~KeloSdkDelegate() = default;
  virtual void loginCallback(const KeloNotification& notification) = 0;
};

class KeloCloseLoginViewCallback {
 public:
  virtual ~KeloCloseLoginViewCallback() = default;
  virtual void closeLoginViewCallback() = 0;
};

class KeloClosePayViewCallback {
 public:
  virtual ~KeloClosePayViewCallback() = default;
  virtual void closePayViewCallback() = 0;
};

class KeloCloseUserCenterCallback {
 public:
  virtual ~KeloCloseUserCenterCallback() = default;
  virtual void closeUserCenterCallback() = 0;
};

// How a payment ended, told after the channel's own handling.
struct KeloPayResult {
  std::string channel;  // "alipay" or "unionpay"
  std::string status;   // Alipay: the status number as text ("9000", "6001", ...); UnionPay: the result word
  std::string message;  // Alipay: the memo; UnionPay: ""
  bool signatureValid = false;  // Alipay 9000 only: whether the result's signature verified
};

class KeloPayResultCallback {
 public:
  virtual ~KeloPayResultCallback() = default;
  virtual void payResultCallback(const KeloPayResult& result) = 0;
};

}  // namespace kelo
