#pragma once
// The game-facing singleton.
//
//   kelo::SettingsLoad load = kelo::loadSettings("settings.json");
//   auto& sdk = kelo::KeloSDK::getInstance();
//   sdk.setSettings(load.settings);
//   sdk.initWithRootView(kelo::gtk::attach(gameWindow), delegate, false);
//   sdk.showLogin();
//
// Every call must be made on the SDK thread (see SdkThread.h); from another
// thread a call logs an error and does nothing.
#include <memory>
#include <string>

#include "kelo/KeloOrderInfo.h"
#include "kelo/KeloSdkDelegate.h"
#include "kelo/Settings.h"

namespace kelo {

// The game's view that SDK screens are laid over; made by a backend
// (kelo::gtk::attach). Opaque to the game.
class RootView;

class KeloSDK {
 public:
  // The one instance, created on first use and never destroyed.
  static KeloSDK& getInstance();

  // The settings the SDK works with; call before initWithRootView. Settings
  // whose api_base_url is not https are refused (false). Other problems (a CA
  // file that cannot be read or holds no certificate, an order-signing key
  // that cannot sign, an Alipay key that does not read) leave the settings
  // taken (true); each is logged and told to the delegate's failureCallback,
  // when there is a delegate, else once it is set.
  bool setSettings(const Settings& settings);

  // Sets the SDK up over `rootView` with the game's delegate (kept until the
  // process ends). The calling thread becomes the SDK thread. Reads Info.plist
  // beside the executable ("KeloAPPID", "KeloCID"; one warning when missing)
  // and sends the start report. Shows nothing yet.
  void initWithRootView(std::shared_ptr<RootView> rootView, std::shared_ptr<KeloSdkDelegate> delegate,
                        bool isLandscape);

  // Open a screen over the game. The first time a screen is wanted its page
  // package is downloaded from the API server (a wait alert shows meanwhile).
  void showLogin();
  void showUserCenter();
  void showPayViewWithOrder(std::shared_ptr<KeloOrderInfo> order);

  // A one-button message alert titled "提示".
  void showAlertMessage(const std::string& message);

  // Starts a UnionPay payment with a transaction number; the result word is
  // shown in an alert and told to payResultCallback.
  void startUnionPay(const std::string& transactionNumber);

  // True while an SDK screen lies over the game.
  bool isScreenShown() const;

  // The game's own events, sent to the API server's log endpoint with the
  // SDK's (encrypted, with the device and app information).
  //
  // recordEvent with `commit` false adds the event to the stored queue (kept
  // in the app's data folder across launches); commitEvents() uploads that
  // queue oldest first, and an event stays stored until the server has taken
  // it. With `commit` true the event is uploaded at once and joins the stored
  // queue when that upload fails. clearEvents() drops the stored queue (events
  // already on their way still arrive).
  //
  // Each returns false, with an error line, when the call is refused: made
  // before initWithRootView or after kelo::gtk::shutdown, from another thread,
  // or (recordEvent) with an empty name.
  bool recordEvent(const std::string& name, bool commit);
  bool recordEvent(const std::string& name, const std::string& data, bool commit);
  bool commitEvents();
  bool clearEvents();

  KeloSDK(const KeloSDK&) = delete;
  KeloSDK& operator=(const KeloSDK&) = delete;

 private:
  KeloSDK() = default;
  ~KeloSDK() = default;
};

}  // namespace kelo
