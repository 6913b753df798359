// The public facade: each call checks the thread and hands over to the core.
#include "kelo/KeloSDK.h"

#include "platform/log.h"
#include "sdk/sandbox/SandboxPaymentClients.h"
#include "sdk/facade/KeloSDKCore.h"
#include "sdk/facade/RootView.h"
#include "sdk/facade/SdkThread.h"

namespace kelo {

// The function-local static makes the first call thread-safe, and since the object is never
// deleted, the reference stays valid even while other statics are torn down at exit.
KeloSDK& KeloSDK::getInstance() {
  // Created on first use and never destroyed.
  static auto* instance = new KeloSDK();
  return *instance;
}

bool KeloSDK::setSettings(const Settings& settings) {
  if (!checkSdkThread("KeloSDK::setSettings")) return false;
  // The core refuses settings whose API base URL fails its check, and the payment clients then
  // stay as they were. Lesser problems, such as an unreadable CA file, are reported to the game
  // but still count as accepted.
  if (!KeloSDKCore::getInstance().setSettings(settings)) return false;
  // The payment clients of this platform are the API server's sandbox cashiers.
  SdkEnvironment& environment = KeloSDKCore::getInstance().environment();
  // Must follow the core's setSettings: apiURL reads the environment, which holds the new base URL
  // only from then on.
  installSandboxPaymentClients(environment, environment.apiURL(""));
  return true;
}

void KeloSDK::initWithRootView(std::shared_ptr<RootView> rootView, std::shared_ptr<KeloSdkDelegate> delegate,
                               bool isLandscape) {
  claimSdkThread();
  if (!checkSdkThread("KeloSDK::initWithRootView")) return;
  // A missing root view is logged but does not stop set-up: the delegate is still stored and
  // events can be recorded, while isScreenShown stays false.
  if (!rootView)
    platform::logLine(platform::LogLevel::Error,
                      "KeloSDK: initWithRootView without a root view (did kelo::gtk::attach fail?): no screen can show");
  KeloSDKCore::getInstance().initWithRootView(rootView ? rootView->view() : nullptr, std::move(delegate),
                                              isLandscape);
}

void KeloSDK::showLogin() {
  if (checkSdkThread("KeloSDK::showLogin")) KeloSDKCore::getInstance().showLogin();
}

void KeloSDK::showUserCenter() {
  if (checkSdkThread("KeloSDK::showUserCenter")) KeloSDKCore::getInstance().showUserCenter();
}

// The order is shared, not copied: when it has no number, the core writes a random one into the
// caller's own object.
void KeloSDK::showPayViewWithOrder(std::shared_ptr<KeloOrderInfo> order) {
  if (checkSdkThread("KeloSDK::showPayViewWithOrder")) KeloSDKCore::getInstance().showPayViewWithOrder(std::move(order));
}

void KeloSDK::showAlertMessage(const std::string& message) {
  if (checkSdkThread("KeloSDK::showAlertMessage")) KeloSDKCore::getInstance().showAlertMessage(message);
}

// No result handler is passed on, so the result word goes to the game's payResultCallback.
void KeloSDK::startUnionPay(const std::string& transactionNumber) {
  if (checkSdkThread("KeloSDK::startUnionPay")) KeloSDKCore::getInstance().startUnionPay(transactionNumber);
}

bool KeloSDK::recordEvent(const std::string& name, bool commit) { return recordEvent(name, "", commit); }

bool KeloSDK::recordEvent(const std::string& name, const std::string& data, bool commit) {
  // False also comes back for an empty name, before set-up and after shutdown. True means the
  // event was handed to the reporting object, not that it was sent.
  if (!checkSdkThread("KeloSDK::recordEvent")) return false;
  return KeloSDKCore::getInstance().recordEvent(name, data, commit);
}

bool KeloSDK::commitEvents() {
  return checkSdkThread("KeloSDK::commitEvents") && KeloSDKCore::getInstance().commitEvents();
}

bool KeloSDK::clearEvents() { return checkSdkThread("KeloSDK::clearEvents") && KeloSDKCore::getInstance().clearEvents(); }

bool KeloSDK::isScreenShown() const {
  // Here false can also mean a call from the wrong thread, so it does not prove that the screen is
  // gone.
  if (!checkSdkThread("KeloSDK::isScreenShown")) return false;
  return KeloSDKCore::getInstance().isScreenShown();
}

}  // namespace kelo
