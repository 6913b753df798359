// The game's own events: recorded, committed and cleared through the
// reporting singleton once the SDK is set up.
#include <string>

#include "platform/log.h"
#include "sdk/facade/KeloSDKCore.h"
#include "sdk/report/KeloSDKManager.h"

namespace kelo {

namespace {

void logError(const std::string& line) { platform::logLine(platform::LogLevel::Error, line); }

}  // namespace

bool KeloSDKCore::eventsReady(const char* call) const {
  if (shutDown_) {
    logError(std::string("KeloSDK: ") + call + " after kelo::gtk::shutdown; ignored");
    return false;
  }
  // The reporting singleton learns the app and channel ids at set-up.
  if (!view_) {
    logError(std::string("KeloSDK: ") + call + " before initWithRootView; ignored");
    return false;
  }
  return true;
}

bool KeloSDKCore::recordEvent(const std::string& name, const std::string& data, bool commit) {
  if (!eventsReady("KeloSDK::recordEvent")) return false;
  if (name.empty()) {
    logError("KeloSDK: KeloSDK::recordEvent without a name; ignored");
    return false;
  }
  reports_->addWithKey(name, data, commit);
  return true;
}

bool KeloSDKCore::commitEvents() {
  if (!eventsReady("KeloSDK::commitEvents")) return false;
  reports_->commit();
  return true;
}

bool KeloSDKCore::clearEvents() {
  if (!eventsReady("KeloSDK::clearEvents")) return false;
  reports_->clear();
  return true;
}

}  // namespace kelo
