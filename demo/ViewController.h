#pragma once
// The demo's one screen: an amount field and three buttons that drive the SDK,
// and the SDK's delegate, which logs every callback.
#include <functional>
#include <memory>

#include "platform/controls.h"
#include "platform/view.h"
#include "kelo/KeloOrderInfo.h"
#include "kelo/KeloSDK.h"
#include "kelo/KeloSdkDelegate.h"

namespace demo {

class ViewController : public platform::ViewController,
                       public platform::TextFieldDelegate,
                       public kelo::KeloSdkDelegate {
 public:
  // Makes the root view the SDK's screens lie over, once this screen has its
  // view: on GTK, kelo::gtk::attach over the screen's window.
  using RootViewMaker = std::function<std::shared_ptr<kelo::RootView>(const std::shared_ptr<platform::View>& view)>;

  explicit ViewController(RootViewMaker makeRootView) : makeRootView_(std::move(makeRootView)) {}

  void viewDidLoad() override;
  void loadPayPage();
  void loadLoginPage();
  void loadUserCenterPage();

  bool textFieldShouldChangeCharacters(platform::TextField& field, std::size_t location, std::size_t length,
                                       const std::string& replacement) override;
  bool textFieldShouldReturn(platform::TextField& field) override;
  bool shouldAutorotateToInterfaceOrientation(int orientation) override;
  bool shouldAutorotate() override { return true; }
  void didReceiveMemoryWarning() override { platform::ViewController::didReceiveMemoryWarning(); }

  void loginCallback(const kelo::KeloNotification& notification) override;
  void closeLoginViewCallback() override;
  void closePayViewCallback() override;
  void closeUserCenterCallback() override;
  void payResultCallback(const kelo::KeloPayResult& result) override;

  std::shared_ptr<kelo::KeloOrderInfo> keloOrderInfo() const { return order_; }
  void setKeloOrderInfo(std::shared_ptr<kelo::KeloOrderInfo> order) { order_ = std::move(order); }

  // The widgets, for the tour and tests.
  std::shared_ptr<platform::TextField> amountField() const { return amountField_; }
  std::shared_ptr<platform::Button> payButton() const { return payButton_; }
  std::shared_ptr<platform::Button> loginButton() const { return loginButton_; }
  std::shared_ptr<platform::Button> userCenterButton() const { return userCenterButton_; }

 private:
  std::shared_ptr<platform::Button> addButton(const std::string& title, platform::Rect frame,
                                              void (ViewController::*action)());
  RootViewMaker makeRootView_;
  std::shared_ptr<kelo::KeloOrderInfo> order_;
  std::shared_ptr<platform::TextField> amountField_;
  std::shared_ptr<platform::Button> payButton_, loginButton_, userCenterButton_;
};

// Replaces [location, location + length) of text, counted in UTF-16 code units.
std::string replaceUTF16Range(const std::string& text, std::size_t location, std::size_t length,
                              const std::string& replacement);

}  // namespace demo
