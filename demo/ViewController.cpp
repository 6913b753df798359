/*
 * Builds the demo screen and connects it to the SDK in both directions. Loading the view creates
 * the field and buttons, sets an empty order and starts the SDK with this controller as its
 * delegate. Typing stores the amount in that order, and the pay button copies it into a fresh
 * order for the SDK. Results come back through the callbacks, which write to the log. The
 * controller must be owned by a shared_ptr before its view loads, because it hands out
 * shared_from_this().
 */
#include "demo/ViewController.h"

#include <cstdio>

#include "kelo/KeloSDK.h"
#include "platform/log.h"

namespace demo {

namespace {
constexpr int kOrientationLandscapeRight = 3;
constexpr int kOrientationLandscapeLeft = 4;
}  // namespace

void ViewController::viewDidLoad() {
  platform::ViewController::viewDidLoad();
  auto root = view();

  amountField_ = std::make_shared<platform::TextField>(platform::Rect{50, 50, 200, 50});
  amountField_->setPlaceholder("输入金额");
  amountField_->setDelegate(std::dynamic_pointer_cast<platform::TextFieldDelegate>(shared_from_this()));
  root->addSubview(amountField_);

  payButton_ = addButton("点击支付", {50, 120, 200, 50}, &ViewController::loadPayPage);
  loginButton_ = addButton("点击登录", {50, 185, 200, 50}, &ViewController::loadLoginPage);
  userCenterButton_ = addButton("用户中心", {50, 250, 200, 50}, &ViewController::loadUserCenterPage);

  // Must be set for typing to have any effect: the field's handler stores the amount only when an
  // order exists.
  setKeloOrderInfo(std::make_shared<kelo::KeloOrderInfo>());

  auto self = std::dynamic_pointer_cast<kelo::KeloSdkDelegate>(shared_from_this());
  // Without a root view maker the SDK is started with a null root. The maker is called only now,
  // when this screen's view exists.
  kelo::KeloSDK::getInstance().initWithRootView(makeRootView_ ? makeRootView_(root) : nullptr, self, false);
}

std::shared_ptr<platform::Button> ViewController::addButton(const std::string& title, platform::Rect frame,
                                                            void (ViewController::*action)()) {
  auto button = platform::Button::buttonWithType(platform::Button::kTypeCustom);
  button->setTitleColor(platform::Color::black(), platform::kControlStateNormal);
  button->setBackgroundImage("ButtonType2_normal", platform::kControlStateNormal);
  button->setTitle(title, platform::kControlStateNormal);
  button->setFrame(frame);
  // The button stores this handler and the controller holds the button, so a strong pointer here
  // would form a cycle and keep both alive. If the controller is gone, a press does nothing.
  std::weak_ptr<platform::ViewController> weak = shared_from_this();
  button->addTarget(
      [weak, action] {
        if (auto self = std::dynamic_pointer_cast<ViewController>(weak.lock())) ((*self).*action)();
      },
      platform::kControlEventTouchUpInside);
  view()->addSubview(button);
  return button;
}

void ViewController::loadPayPage() {
  // A new order is made for each press, so the SDK never receives order_ itself. Only the amount
  // comes from the user, and it stays unset until something has been typed; the other fields are
  // fixed demo values.
  auto order = std::make_shared<kelo::KeloOrderInfo>();
  order->setAmount(order_ ? order_->amount() : std::nullopt);
  order->setDesc(std::string(kelo::KeloOrderInfo::kDefaultDesc));
  order->setPlayer(std::string());
  order->setNotifyurl(std::string("http://"));
  order->setCount(std::string("1"));
  order->setServer(std::string());
  order->setCode(std::string("123456"));
  order->setExt(std::string("a=112&b=2323"));
  kelo::KeloSDK::getInstance().showPayViewWithOrder(order);
}

void ViewController::loadLoginPage() { kelo::KeloSDK::getInstance().showLogin(); }

void ViewController::loadUserCenterPage() { kelo::KeloSDK::getInstance().showUserCenter(); }

bool ViewController::textFieldShouldChangeCharacters(platform::TextField& field, std::size_t location,
                                                     std::size_t length, const std::string& replacement) {
  // The field still holds the old text at this point, so the new text is worked out here: "12"
  // with location 2, length 0 and replacement "3" gives "123". Returning true lets the field make
  // the same change.
  std::string text = replaceUTF16Range(field.text(), location, length, replacement);
  platform::NSLog("pString: " + text);
  char number[32];
  std::snprintf(number, sizeof number, "%f", 0.01);
  std::string formatted = text + number;
  if (order_) order_->setAmount(text);
  platform::NSLog("textField: " + formatted);
  return true;
}

bool ViewController::textFieldShouldReturn(platform::TextField& field) {
  field.resignFirstResponder();
  return true;
}

bool ViewController::shouldAutorotateToInterfaceOrientation(int orientation) {
  return orientation == kOrientationLandscapeRight || orientation == kOrientationLandscapeLeft;
}

void ViewController::loginCallback(const kelo::KeloNotification& notification) {
  platform::NSLog("登录成功回调");
  // Logged as it stands when the notification carries no username.
  std::string username = "(null)";
  if (auto name = notification.stringValue("username")) username = *name;
  // "access_token" is a credential: the game keeps it and never logs it.
  platform::NSLog("username = " + username);
}

void ViewController::closeLoginViewCallback() { platform::NSLog("关闭登录窗口回调"); }

void ViewController::closePayViewCallback() { platform::NSLog("关闭支付窗口回调"); }

void ViewController::closeUserCenterCallback() { platform::NSLog("关闭用户中心回调"); }

void ViewController::payResultCallback(const kelo::KeloPayResult& result) {
  platform::NSLog("支付结果回调: channel=" + result.channel + " status=" + result.status +
                  " verified=" + (result.signatureValid ? "yes" : "no") + " order=" + result.orderNumber +
                  " outcome=" + kelo::payOutcomeName(result.outcome));
}

std::string replaceUTF16Range(const std::string& text, std::size_t location, std::size_t length,
                              const std::string& replacement) {
  // Walk the UTF-8 text counting UTF-16 units to find the byte offsets.
  auto byteOffset = [&text](std::size_t units) {
    // Stops at the first character boundary at or after the wanted unit. For "a€😀" (1, 3 and 4
    // bytes; 1, 1 and 2 units) unit 2 is byte 4, and unit 3, inside the surrogate pair, moves on
    // to byte 8.
    std::size_t i = 0, counted = 0;
    while (i < text.size() && counted < units) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      // The lead byte tells the length: 0xE8 shifted right by 4 is 0xE, so three bytes. Four-byte
      // characters need two UTF-16 units, the others one.
      std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
      counted += len == 4 ? 2 : 1;
      i += len;
    }
    // A character cut off at the end of the text could carry i past it. The clamp keeps substr
    // below from throwing, and a location beyond the end simply appends.
    return std::min(i, text.size());
  };
  std::size_t begin = byteOffset(location);
  std::size_t end = byteOffset(location + length);
  return text.substr(0, begin) + replacement + text.substr(end);
}

}  // namespace demo
