#pragma once
// One SDK: its services (settings, transport, payment clients, keychain
// choice, package trust, info cache), its reporting (the stored event queue)
// and its facade, which holds the host view. Everything below the facade is
// handed what it needs of it when it is made. The contract's getInstance()
// calls reach the context in use.
#include <memory>

#include "sdk/bridge/PageServices.h"

namespace kelo {

class KeloSDKCore;
class KeloSDKManager;

class SdkContext {
 public:
  // A fresh SDK: no settings, no payment clients, the backend's transport,
  // nothing checked, built or queued in memory.
  SdkContext();
  ~SdkContext();
  SdkContext(const SdkContext&) = delete;
  SdkContext& operator=(const SdkContext&) = delete;

  const PageServices& services() const { return services_; }
  SdkEnvironment& environment() const { return *services_.environment; }
  KeloSDKCore& core() const { return *core_; }
  KeloSDKManager& reports() const { return *reports_; }

  // The context in use, made on first use.
  static SdkContext& current();
  // Puts a context in use. The one it replaces is kept to the end of the
  // process: connections and workers still under way may reach it.
  static void makeCurrent(std::shared_ptr<SdkContext> context);

 private:
  PageServices services_;
  std::shared_ptr<KeloSDKManager> reports_;
  std::shared_ptr<KeloSDKCore> core_;
};

// Shorthands for the settings of the context in use, for code outside the
// SDK (the demo, tests, tools).
const Settings& settings();
void setSettings(const Settings& settings);
std::string apiURL(const std::string& pathAndQuery);

}  // namespace kelo
