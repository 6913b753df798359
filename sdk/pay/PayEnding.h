#pragma once
// The end of a payment started from an order page: the game hears how it
// ended, for which of its orders, and a paid order's page closes (a paid
// order is never offered for payment again, and the game does not hear that
// the player cancelled).
#include <memory>
#include <optional>
#include <string>

#include "kelo/KeloSdkDelegate.h"
#include "sdk/env/SdkEnvironment.h"

namespace kelo {

class KeloWebView;

class PayEnding {
 public:
  // The game's order number for the order `page` shows ("" without one).
  static std::string orderNumberOf(KeloWebView& page);
  // Tells the game; for Paid and AlreadyPaid also closes the page when it is still shown.
  static void finish(SdkEnvironment& environment, const std::weak_ptr<KeloWebView>& page, const KeloPayResult& result);
  // The payment server refused to take the page's order again: the player is
  // shown "订单已支付", the game hears AlreadyPaid, the page closes.
  static void alreadyPaid(SdkEnvironment& environment, KeloWebView& page, const std::string& channel);
};

}  // namespace kelo
