#pragma once
// The game's order, handed to KeloSDK::showPayViewWithOrder: text fields with
// defaults; a field may be absent.
//
// The order number identifies the purchase to the payment server: an order
// number is paid at most once, so give each purchase its own and show the
// same order again with the same number (a retry after a cancelled or failed
// payment). When the game sets none, showPayViewWithOrder gives the order a
// random one (set on this record).
#include <optional>
#include <string>

namespace kelo {

class KeloOrderInfo {
 public:
  using Text = std::optional<std::string>;
  // Every field starts with a default value (the description with kDefaultDesc).
  KeloOrderInfo();
  const Text& amount() const { return amount_; }
  void setAmount(Text v) { amount_ = std::move(v); }
  const Text& desc() const { return desc_; }
  void setDesc(Text v) { desc_ = std::move(v); }
  const Text& player() const { return player_; }
  void setPlayer(Text v) { player_ = std::move(v); }
  const Text& notifyurl() const { return notifyurl_; }
  void setNotifyurl(Text v) { notifyurl_ = std::move(v); }
  const Text& count() const { return count_; }
  void setCount(Text v) { count_ = std::move(v); }
  const Text& server() const { return server_; }
  void setServer(Text v) { server_ = std::move(v); }
  const Text& code() const { return code_; }
  void setCode(Text v) { code_ = std::move(v); }
  const Text& ext() const { return ext_; }
  void setExt(Text v) { ext_ = std::move(v); }
  // 1 to 64 letters, digits, "_", "-" or "."; absent by default.
  const Text& orderNumber() const { return orderNumber_; }
  void setOrderNumber(Text v) { orderNumber_ = std::move(v); }

  static const char* const kDefaultDesc;  // "华丽的商品描述★☆☆★★"

 private:
  Text amount_, desc_, player_, notifyurl_, count_, server_, code_, ext_, orderNumber_;
};

}  // namespace kelo
