// kelo sign-order: signs an Alipay order string as the SDK does on the device.
#include <iostream>

#include "sdk/util/RsaKeys.h"
#include "tools/Commands.h"

namespace {

int runSignOrder(const std::vector<std::string>& args) {
  auto settings = kelo::settingsFromArgs(args, "sign-order");
  if (!settings) return 2;
  std::string order = kelo::readStdin();
  // One trailing line ending is the terminal's, not the order's.
  if (!order.empty() && order.back() == '\n') order.pop_back();
  if (!order.empty() && order.back() == '\r') order.pop_back();
  auto signature = kelo::RsaKeys::signOrder(order, settings->orderSigningKey);
  if (!signature) {
    std::cerr << "kelo sign-order: the order-signing key cannot sign\n";
    return 1;
  }
  std::cout << kelo::RsaKeys::signedOrderString(order, *signature) << "\n";
  return 0;
}

const bool registered = kelo::registerCommand(
    "sign-order", runSignOrder, "sign-order --settings FILE        stdin order string -> signed order string");

}  // namespace
