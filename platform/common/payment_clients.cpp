/*
 * Holds the process's current Alipay and UnionPay clients, each in a shared pointer made on first
 * use. The getters dereference these pointers unchecked, so the setters keep them from ever being
 * null by turning null into a do-nothing client.
 */
#include "platform/payment_clients.h"

namespace platform {
namespace {

// Until a backend installs its clients, payments go nowhere.
class NoAlipayClient : public AlipayClient {
 public:
  void setFullScreen() override {}
  // The callback is dropped without being called, so a caller must not wait for it.
  void pay(const std::string&, const std::string&, std::function<void(const std::string&)>) override {}
};

class NoUnionPayClient : public UnionPayClient {
 public:
  bool startPay(const std::string&, const std::string&, Responder*, std::weak_ptr<UnionPayDelegate>) override {
    return false;
  }
};

std::shared_ptr<AlipayClient>& alipay() {
  static std::shared_ptr<AlipayClient> client = std::make_shared<NoAlipayClient>();
  return client;
}

std::shared_ptr<UnionPayClient>& unionPay() {
  static std::shared_ptr<UnionPayClient> client = std::make_shared<NoUnionPayClient>();
  return client;
}

}  // namespace

// The reference is valid only while the client stays installed or has another owner.
AlipayClient& alipayClient() { return *alipay(); }

void setAlipayClient(std::shared_ptr<AlipayClient> client) {
  alipay() = client ? std::move(client) : std::make_shared<NoAlipayClient>();
}

UnionPayClient& unionPayClient() { return *unionPay(); }

void setUnionPayClient(std::shared_ptr<UnionPayClient> client) {
  unionPay() = client ? std::move(client) : std::make_shared<NoUnionPayClient>();
}

}  // namespace platform
