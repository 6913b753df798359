/*
 * Gives the SDK's code its settings, transport, payment clients and event sink, with a fallback
 * behind each of the last three so that callers need no null checks. The payment clients fall back
 * to objects that do nothing, the transport to the platform's own, and events to a sink that only
 * logs failures.
 */
#include "sdk/env/SdkEnvironment.h"

#include "platform/log.h"
#include "sdk/util/Settings.h"

namespace kelo {

namespace {

class NoAlipayClient : public platform::AlipayClient {
 public:
  void setFullScreen() override {}
  // The result function is dropped uncalled, so whoever waits for it hears nothing.
  void pay(const std::string&, const std::string&, std::function<void(const std::string&)>) override {}
};

class NoUnionPayClient : public platform::UnionPayClient {
 public:
  bool startPay(const std::string&, const std::string&, platform::Responder*,
                std::weak_ptr<platform::UnionPayDelegate>) override {
    return false;
  }
};

// Events before the facade exists: failures still reach the log.
class LoggedEvents : public SdkEvents {
 public:
  void reportFailure(KeloErrorCode code, const std::string& message) override { logFailure(code, message); }
  void reportPayResult(const KeloPayResult&) override {}
  void hostViewMayHaveLeft() override {}
  void startUnionPay(const std::optional<std::string>&, std::function<void(const std::string&)>) override {}
  std::shared_ptr<KeloSdkDelegate> gameDelegate() const override { return nullptr; }
};

}  // namespace

// The accessors in the header dereference these pointers unchecked, so they must be set from the
// start.
SdkEnvironment::SdkEnvironment()
    : alipay_(std::make_shared<NoAlipayClient>()),
      unionPay_(std::make_shared<NoUnionPayClient>()),
      logged_(std::make_shared<LoggedEvents>()) {}

void SdkEnvironment::setSettings(const Settings& settings) { settings_ = settings; }

std::string SdkEnvironment::apiURL(const std::string& pathAndQuery) const {
  // The qualifier is needed: a plain apiURL would find this one-argument member and not compile.
  return kelo::apiURL(settings_.apiBaseUrl, pathAndQuery);
}

// Chosen anew on each call, so a transport set later is used from the next call on.
platform::Transport& SdkEnvironment::transport() const { return transport_ ? *transport_ : platform::transport(); }

void SdkEnvironment::setAlipayClient(std::shared_ptr<platform::AlipayClient> client) {
  // Keeps alipay_ non-null. A reference got earlier from alipayClient() may dangle once the client
  // is replaced.
  alipay_ = client ? std::move(client) : std::make_shared<NoAlipayClient>();
}

void SdkEnvironment::setUnionPayClient(std::shared_ptr<platform::UnionPayClient> client) {
  unionPay_ = client ? std::move(client) : std::make_shared<NoUnionPayClient>();
}

SdkEvents& SdkEnvironment::events() const { return events_ ? *events_ : *logged_; }

void logFailure(KeloErrorCode code, const std::string& message) {
  platform::logLine(platform::LogLevel::Error, std::string("KeloSDK failure ") + errorCodeName(code) + ": " + message);
}

}  // namespace kelo
