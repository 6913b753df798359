#pragma once
// The two payment clients' contracts. The SDK's environment holds the clients
// in use (sandbox clients that talk to a development cashier, or a test's own).
#include <functional>
#include <memory>
#include <string>

#include "platform/view.h"

namespace platform {

class AlipayClient {
 public:
  virtual ~AlipayClient() = default;
  // Called right before every payment.
  virtual void setFullScreen() = 0;
  // Shows the client's screens and returns at once. For a payment that ends in
  // the client, `callback` later receives the result string on the main loop
  // (never when it is empty: the target does not implement the operation).
  virtual void pay(const std::string& orderString, const std::string& scheme,
                   std::function<void(const std::string&)> callback) = 0;
};

class UnionPayDelegate {
 public:
  virtual ~UnionPayDelegate() = default;
  virtual void unionPayResult(const std::string& result) = 0;  // "success", "fail" or "cancel"
};

class UnionPayClient {
 public:
  virtual ~UnionPayClient() = default;
  // false, showing nothing, for an empty transaction number, or without a
  // view controller or delegate; otherwise presents its screens and answers true.
  virtual bool startPay(const std::string& tn, const std::string& mode, Responder* viewController,
                        std::weak_ptr<UnionPayDelegate> delegate) = 0;
};

}  // namespace platform
