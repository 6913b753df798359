#pragma once
// The facade's state and the SDK-side calls behind kelo::KeloSDK: the SDK's
// environment, the host view, the game's root view and delegate, UnionPay's
// result receiver, and the messages the SDK sends the delegate (screen events,
// failures, pay results), which the lower folders send through SdkEvents.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelo/KeloOrderInfo.h"
#include "kelo/KeloSdkDelegate.h"
#include "platform/payment_clients.h"
#include "platform/view.h"
#include "sdk/bridge/PageServices.h"
#include "sdk/env/SdkEnvironment.h"
#include "sdk/env/SdkEvents.h"
#include "sdk/util/Settings.h"

namespace kelo {

class KeloSDKView;
class KeloSDKManager;

class KeloSDKCore : public platform::UnionPayDelegate,
                    public SdkEvents,
                    public std::enable_shared_from_this<KeloSDKCore> {
 public:
  // The facade of the context in use.
  static KeloSDKCore& getInstance();
  // Works with the services and reporting of its context, and becomes the
  // events sink of their environment.
  KeloSDKCore(PageServices services, std::shared_ptr<KeloSDKManager> reports);
  ~KeloSDKCore() override;

  SdkEnvironment& environment() const { return *services_.environment; }

  // The host app's settings (API base URL, keys); call before set-up. False,
  // with a failure told to the delegate, when they are refused.
  bool setSettings(const Settings& settings);

  void initWithRootView(std::shared_ptr<platform::View> rootView, std::shared_ptr<KeloSdkDelegate> delegate,
                        bool isLandscape);
  void showLogin();
  void showUserCenter();
  void showPayViewWithOrder(std::shared_ptr<KeloOrderInfo> order);
  void showAlertMessage(const std::string& message);
  platform::Responder* getCurrentRootViewController();

  // UnionPay: the client's start and its result. The result word is shown in
  // an alert and then goes to `onResult`, or without one straight to the game.
  void startUnionPay(const std::optional<std::string>& tn,
                     std::function<void(const std::string&)> onResult = {}) override;
  void unionPayResult(const std::string& result) override;

  std::shared_ptr<KeloSDKView> keloSDKView() const { return view_; }
  void setKeloSDKView(std::shared_ptr<KeloSDKView> view) { view_ = std::move(view); }
  std::shared_ptr<KeloSdkDelegate> delegate() const { return delegate_; }
  std::shared_ptr<KeloSdkDelegate> gameDelegate() const override { return delegate_; }
  void setDelegate(std::shared_ptr<KeloSdkDelegate> delegate);
  std::shared_ptr<platform::View> rootView() const { return root_; }
  void setRootView(std::shared_ptr<platform::View> view) { root_ = std::move(view); }

  // Tells the game's payResultCallback.
  void reportPayResult(const KeloPayResult& result) override;
  // Logs the failure as an error and tells the game's failureCallback; a
  // failure before there is a delegate waits for it.
  void reportFailure(KeloErrorCode code, const std::string& message) override;
  // Called whenever the host view may have left the root view or an alert may
  // have gone: once neither the host view nor any alert is on screen, tells
  // the game's lastScreenClosedCallback (once per time, and only when
  // something of the SDK was drawn: a screen, or only an alert such as the
  // notice that a screen's package did not come).
  void hostViewMayHaveLeft() override;
  // Tells the game's screenShownCallback, while the host view lies in the
  // root view, once it has drawn something.
  void screenOnScreen(KeloScreen screen) override;
  // True while the host view lies in the root view.
  bool isScreenShown() const;
  // The game's events, through the reporting singleton; false (and an error
  // line) before set-up, after shutDown or for an empty name.
  bool recordEvent(const std::string& name, const std::string& data, bool commit);
  bool commitEvents();
  bool clearEvents();
  // Takes the host view off the root view, stops its download and lets go of
  // the root view; show calls do nothing afterwards.
  void shutDown();
  bool isShutDown() const { return shutDown_; }

 private:
  // Puts the host view in the root view; false after shut-down.
  bool show();
  bool eventsReady(const char* call) const;
  // Tells screenShownCallback for the screens whose pages were found, once
  // the host view has drawn something of them.
  void tellScreensWhenDrawn();
  void screensDrawn();
  // Starts the next round: nothing drawn, nothing waiting to be told.
  void forgetDrawn();
  PageServices services_;
  std::shared_ptr<KeloSDKManager> reports_;
  std::shared_ptr<KeloSDKView> view_;
  std::shared_ptr<KeloSdkDelegate> delegate_;
  std::shared_ptr<platform::View> root_;
  std::vector<KeloFailure> pendingFailures_;
  std::function<void(const std::string&)> unionPayResult_;  // for the payment started last
  bool screenShown_ = false;          // the host view went up and has not yet been seen to leave
  std::vector<KeloScreen> screensToTell_;  // page found, waiting for something to be drawn
  bool waitingForDrawn_ = false;
  bool drawn_ = false;            // something of the SDK was drawn since the last lastScreenClosedCallback
  unsigned drawnRound_ = 0;       // one per lastScreenClosedCallback (and set-up)
  bool shutDown_ = false;
};

}  // namespace kelo
