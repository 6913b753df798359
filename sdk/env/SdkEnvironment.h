#pragma once
// The environment the SDK runs in: the game's settings, the HTTP transport,
// the two payment clients and the sink for events told to the facade. The
// facade owns it and is its events sink; the report manager takes it at its
// set-up, and the views reach it through sdkEnvironment().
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

// The environment in use: the facade's once it exists. Code used without the
// facade (tools, tests of one folder) gets one made on first use, which the
// facade then takes over.
SdkEnvironment& sdkEnvironment();
std::shared_ptr<SdkEnvironment> sharedSdkEnvironment();
// Puts a fresh environment in use (the test reset).
void replaceSdkEnvironment(std::shared_ptr<SdkEnvironment> environment);
// Keeps an object the test reset let go of alive to the end of the process:
// calls still under way may reach it, and what it holds stays reachable.
void retireForTests(std::shared_ptr<void> object);

// Shorthands for the settings of the environment in use, for the facade and
// for code outside the SDK (the demo, tests, tools).
const Settings& settings();
void setSettings(const Settings& settings);
std::string apiURL(const std::string& pathAndQuery);

}  // namespace kelo
