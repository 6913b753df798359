/*
 * Declares the object through which a game configures the SDK, opens its login, user centre and
 * pay screens, and hears how payments ended. Settings go in first, then initWithRootView supplies
 * the root view and delegate that the show calls work with. UnionPay answers through the delegate
 * interface this class implements.
 */
#pragma once
// The game-facing singleton.
#include <memory>
#include <string>

#include "platform/payment_clients.h"
#include "platform/view.h"
#include "sdk/facade/KeloOrderInfo.h"
#include "sdk/facade/KeloSdkDelegate.h"
#include "sdk/util/Settings.h"

namespace kelo {

class KeloSDKView;

// shared_from_this works only while a shared_ptr owns the object; otherwise it throws
// std::bad_weak_ptr.
class KeloSDK : public platform::UnionPayDelegate, public std::enable_shared_from_this<KeloSDK> {
 public:
  static KeloSDK& getInstance();
  static std::shared_ptr<KeloSDK> shared();

  // The host app's settings (API base URL, keys); call before set-up.
  void setSettings(const Settings& settings);

  void initWithRootView(std::shared_ptr<platform::View> rootView, std::shared_ptr<KeloSdkDelegate> delegate,
                        bool isLandscape);
  void showLogin();
  void showUserCenter();
  void showPayViewWithOrder(std::shared_ptr<KeloOrderInfo> order);
  void showAlertMessage(const std::string& message);
  platform::Responder* getCurrentRootViewController();

  // UnionPay (Part of payments).
  void startUnionPay(const std::optional<std::string>& tn);
  void unionPayResult(const std::string& result) override;

  std::shared_ptr<KeloSDKView> keloSDKView() const { return view_; }
  // Only swaps the pointer: the earlier view is neither detached nor told.
  void setKeloSDKView(std::shared_ptr<KeloSDKView> view) { view_ = std::move(view); }
  std::shared_ptr<KeloSdkDelegate> delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<KeloSdkDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<platform::View> rootView() const { return root_; }
  void setRootView(std::shared_ptr<platform::View> view) { root_ = std::move(view); }

  // Tells the game's payResultCallback, when it implements it.
  void reportPayResult(const KeloPayResult& result);

 private:
  void addHostViewToRoot();
  std::shared_ptr<KeloSDKView> view_;
  // A strong reference, so the game's delegate lives at least until it is replaced here.
  std::shared_ptr<KeloSdkDelegate> delegate_;
  std::shared_ptr<platform::View> root_;
};

}  // namespace kelo
