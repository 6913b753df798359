#pragma once
// What the SDK's lower folders tell the facade: failures, pay results, the host
// view leaving the screen, and the game's delegate for the page messages it is
// told directly. The facade implements it; reporting code needs no more of it.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kelo/KeloSdkDelegate.h"

namespace kelo {

class SdkEvents {
 public:
  virtual ~SdkEvents() = default;
  // Logs the failure as an error and tells the game's failureCallback.
  virtual void reportFailure(KeloErrorCode code, const std::string& message) = 0;
  // Tells the game's payResultCallback.
  virtual void reportPayResult(const KeloPayResult& result) = 0;
  // The host view may have left the root view.
  virtual void hostViewMayHaveLeft() = 0;
  // The page of a screen the game asked for has been found and is loading on
  // the host view.
  virtual void screenOnScreen(KeloScreen screen) { (void)screen; }
  // Starts the UnionPay client for a transaction number; `onResult` (when
  // given) receives the client's result word after it has been shown.
  virtual void startUnionPay(const std::optional<std::string>& tn,
                             std::function<void(const std::string&)> onResult) = 0;
  // The game's delegate; null before set-up.
  virtual std::shared_ptr<KeloSdkDelegate> gameDelegate() const = 0;
};

// The error line every failure leaves in the log: "KeloSDK failure NAME: MESSAGE".
void logFailure(KeloErrorCode code, const std::string& message);

}  // namespace kelo
