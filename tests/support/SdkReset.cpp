/*
 * Puts a new SdkContext in use, then returns the process-wide platform state to blank, so that
 * test cases sharing a process do not inherit it from each other.
 */
#include "tests/support/SdkReset.h"

#include <memory>

#include "platform/alert_view.h"
#include "platform/application.h"
#include "platform/backend.h"
#include "platform/tls.h"
#include "platform/url_connection.h"
#include "platform/user_defaults.h"
#include "sdk/facade/SdkContext.h"

namespace kelo {

void resetSdkStateForTests() {
  SdkContext::makeCurrent(std::make_shared<SdkContext>());

  platform::setBackend(nullptr);
  platform::setTransport(nullptr);
  platform::setExtraCAFile("");
  // Alerts still up are dismissed before the record of shown ones is cleared.
  for (const auto& alert : platform::visibleAlerts()) alert->dismissWithClickedButtonIndex(0, false);
  platform::clearShownAlerts();
  platform::Application::getInstance().reset();
  platform::UserDefaults::standard().reset();
}

}  // namespace kelo
