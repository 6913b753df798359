#pragma once
// The environment the SDK runs in: the game's settings, the HTTP transport,
// the two payment clients and the sink for events told to the facade. The
// facade's context owns it and the facade is its events sink; the report
// manager, the host view and the page views are handed it when made.
#include <memory>
#include <string>

#include "kelo/Settings.h"
#include "platform/payment_clients.h"
#include "platform/url_connection.h"
#include "sdk/env/SdkEvents.h"

namespace kelo {

class SdkEnvironment {
 public:
  SdkEnvironment();

  const Settings& settings() const { return settings_; }
  // Takes the settings as they stand (the facade checks them first and has
  // the platform trust their CA file).
  void setSettings(const Settings& settings);
  // The API base URL followed by pathAndQuery ("/template/cache.php?name=x").
  std::string apiURL(const std::string& pathAndQuery) const;

  // The transport given here, else the backend's.
  platform::Transport& transport() const;
  void setTransport(std::shared_ptr<platform::Transport> transport) { transport_ = std::move(transport); }

  // Until clients are given, payments go nowhere; null gives those back.
  platform::AlipayClient& alipayClient() const { return *alipay_; }
  void setAlipayClient(std::shared_ptr<platform::AlipayClient> client);
  platform::UnionPayClient& unionPayClient() const { return *unionPay_; }
  void setUnionPayClient(std::shared_ptr<platform::UnionPayClient> client);

  // Where events go; until a sink is given they are logged and dropped.
  SdkEvents& events() const;
  // The sink must outlive the environment or be taken off (null) before it goes.
  void setEvents(SdkEvents* events) { events_ = events; }

 private:
  Settings settings_;
  std::shared_ptr<platform::Transport> transport_;
  std::shared_ptr<platform::AlipayClient> alipay_;
  std::shared_ptr<platform::UnionPayClient> unionPay_;
  SdkEvents* events_ = nullptr;
  std::shared_ptr<SdkEvents> logged_;
};

}  // namespace kelo
