#pragma once
// What the SDK's screens work with, handed to each host view and each page
// view when it is made: the environment (settings, transport, payment
// clients, events), the keychain store chosen, what is remembered of checked
// packages, and the info objects built for pages.
#include <memory>

#include "sdk/env/SdkEnvironment.h"
#include "sdk/info/InfoPayload.h"
#include "sdk/install/PackageTrust.h"

namespace kelo {

class CHKeychain;
class KeychainChoice;

struct PageServices {
  std::shared_ptr<SdkEnvironment> environment;
  std::shared_ptr<KeychainChoice> keychain;
  std::shared_ptr<PackageTrust> trust;
  std::shared_ptr<infopayload::InfoCache> info;

  // A set of its own: a fresh environment, the file store, nothing checked or
  // built yet.
  static PageServices fresh();
  SdkEnvironment& env() const { return *environment; }
  // The page stores' items in this SDK's keychain.
  CHKeychain stores() const;
  const Settings& settings() const { return environment->settings(); }
};

}  // namespace kelo
