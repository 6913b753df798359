/*
 * Rebuilds the SDK's own objects first, then resets the platform state beneath them. The order
 * matters in the first half, where the facade and manager are renewed on top of the new
 * environment.
 */
#include "sdk/facade/TestReset.h"

#include <memory>

#include "platform/alert_view.h"
#include "platform/application.h"
#include "platform/backend.h"
#include "platform/keychain.h"
#include "platform/tls.h"
#include "platform/url_connection.h"
#include "platform/user_defaults.h"
#include "sdk/env/SdkEnvironment.h"
#include "sdk/facade/KeloSDKCore.h"
#include "sdk/install/PackageTrust.h"
#include "sdk/info/InfoPayload.h"
#include "sdk/report/KeloSDKManager.h"

namespace kelo {

void resetSdkStateForTests() {
  // The environment first: the facade and the manager take the one in use.
  replaceSdkEnvironment(std::make_shared<SdkEnvironment>());
  KeloSDKCore::renew();
  KeloSDKManager::renew();
  PackageTrust::forget();
  infopayload::forgetCaches();

  platform::setBackend(nullptr);
  platform::setTransport(nullptr);
  platform::setExtraCAFile("");
  // The backend has already been removed at this point, so alerts left over from a previous case
  // are dismissed without one.
  for (const auto& alert : platform::visibleAlerts()) alert->dismissWithClickedButtonIndex(0, false);
  platform::clearShownAlerts();
  platform::Application::getInstance().reset();
  platform::UserDefaults::standard().reset();
  platform::Keychain::useStore(platform::KeychainStore::Files);
}

}  // namespace kelo
