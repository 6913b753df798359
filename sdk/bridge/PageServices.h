#pragma once
// What the SDK's screens work with, handed to each host view and each page
// view when it is made: the environment (settings, transport, payment
// clients, events), what is remembered of checked packages, and the info
// objects built for pages.
#include <memory>

#include "sdk/env/SdkEnvironment.h"
#include "sdk/info/InfoPayload.h"
#include "sdk/install/PackageTrust.h"

namespace kelo {

struct PageServices {
  std::shared_ptr<SdkEnvironment> environment;
  std::shared_ptr<PackageTrust> trust;
  std::shared_ptr<infopayload::InfoCache> info;

  // A set of its own: a fresh environment, nothing checked or built yet.
  static PageServices fresh() {
    return {std::make_shared<SdkEnvironment>(), std::make_shared<PackageTrust>(),
            std::make_shared<infopayload::InfoCache>()};
  }
  SdkEnvironment& env() const { return *environment; }
  const Settings& settings() const { return environment->settings(); }
};

}  // namespace kelo
