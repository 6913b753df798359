// The C API's SDK calls: set-up with the game's callbacks, the screens, the
// game's order and its events.
#include <memory>
#include <new>
#include <string>

#include "kelo/KeloOrderInfo.h"
#include "kelo/KeloSDK.h"
#include "kelo/KeloSdkDelegate.h"
#include "sdk/facade/CApi.h"

// Refers to the SDK's notification without copying it. The handle lives on the stack of
// loginCallback, so the game may use it only until its login function returns.
struct kelo_notification {
  const kelo::KeloNotification& notification;
};

// Owns its order data and has no tie to the SDK, so the order functions that only read or write it
// do no thread or set-up check.
struct kelo_order {
  kelo::KeloOrderInfo info;
};

namespace kelo {
namespace capi {

namespace {

// The code below casts between the C and C++ enums by number. These checks stop the build when a
// value is changed on one side only; a value added to an enum needs its own line here.
static_assert(KELO_SCREEN_LOGIN == static_cast<int>(KeloScreen::Login) &&
              KELO_SCREEN_USER_CENTER == static_cast<int>(KeloScreen::UserCenter) &&
              KELO_SCREEN_PAY == static_cast<int>(KeloScreen::Pay));
static_assert(KELO_PAY_NOT_PAID == static_cast<int>(KeloPayOutcome::NotPaid) &&
              KELO_PAY_PAID == static_cast<int>(KeloPayOutcome::Paid) &&
              KELO_PAY_ALREADY_PAID == static_cast<int>(KeloPayOutcome::AlreadyPaid));
static_assert(KELO_FAILURE_NETWORK_UNREACHABLE == static_cast<int>(KeloErrorCode::NetworkUnreachable) &&
              KELO_FAILURE_SERVER_CERTIFICATE_UNTRUSTED == static_cast<int>(KeloErrorCode::ServerCertificateUntrusted) &&
              KELO_FAILURE_CA_FILE_UNREADABLE == static_cast<int>(KeloErrorCode::CAFileUnreadable) &&
              KELO_FAILURE_CA_FILE_NOT_CERTIFICATE == static_cast<int>(KeloErrorCode::CAFileNotCertificate) &&
              KELO_FAILURE_PACKAGE_REFUSED == static_cast<int>(KeloErrorCode::PackageRefused) &&
              KELO_FAILURE_NOT_A_PACKAGE == static_cast<int>(KeloErrorCode::NotAPackage) &&
              KELO_FAILURE_ORDER_SIGNING_KEY_UNUSABLE == static_cast<int>(KeloErrorCode::OrderSigningKeyUnusable) &&
              KELO_FAILURE_UPLOAD_FAILED == static_cast<int>(KeloErrorCode::UploadFailed) &&
              KELO_FAILURE_SETTINGS_INVALID == static_cast<int>(KeloErrorCode::SettingsInvalid) &&
              KELO_FAILURE_WEB_EXTENSION_UNAVAILABLE == static_cast<int>(KeloErrorCode::WebExtensionUnavailable));

// The game's callbacks as the SDK's delegate: each message goes to its
// function, when the game gave one, with the game's user data.
class CallbackDelegate : public KeloSdkDelegate {
 public:
  // Copies the function pointers, so the game's struct may go after kelo_init. What user_data
  // points to is not copied and must outlive the delegate.
  explicit CallbackDelegate(const kelo_callbacks& callbacks) : c_(callbacks) {}

  void loginCallback(const KeloNotification& notification) override {
    kelo_notification borrowed{notification};
    // Called without a null test because kelo_init refuses callbacks that have no login function.
    // The other callbacks are optional and are tested.
    c_.login(c_.user_data, &borrowed);
  }
  void closeLoginViewCallback() override { call(c_.close_login); }
  void closePayViewCallback() override { call(c_.close_pay); }
  void closeUserCenterCallback() override { call(c_.close_user_center); }
  void payResultCallback(const KeloPayResult& result) override {
    if (!c_.pay_result) return;
    // Filled by position, so the order here must follow the fields of kelo_pay_result. The strings
    // point into the SDK's result and last only for the call; the game must copy what it keeps.
    kelo_pay_result borrowed{result.channel.c_str(),     result.status.c_str(),
                             result.message.c_str(),     result.signatureValid ? 1 : 0,
                             result.orderNumber.c_str(), static_cast<kelo_pay_outcome>(result.outcome)};
    c_.pay_result(c_.user_data, &borrowed);
  }
  void screenShownCallback(KeloScreen screen) override {
    if (c_.screen_shown) c_.screen_shown(c_.user_data, static_cast<kelo_screen>(screen));
  }
  void lastScreenClosedCallback() override { call(c_.last_screen_closed); }
  void failureCallback(const KeloFailure& failure) override {
    if (c_.failure) c_.failure(c_.user_data, static_cast<kelo_failure_code>(failure.code), failure.message.c_str());
  }

 private:
  // Serves the callbacks that carry nothing but user_data; one the game left null is skipped.
  void call(void (*message)(void*)) {
    if (message) message(c_.user_data);
  }
  kelo_callbacks c_;
};

// The order's field as a value; `known` false for a number outside the enum.
KeloOrderInfo::Text fieldValue(const KeloOrderInfo& info, kelo_order_field field, bool* known) {
  *known = true;
  // nullopt alone would be ambiguous: it is the answer both for a field with no value and for a
  // number that is no field. `known` tells them apart, and kelo_order_get turns the first into
  // KELO_OK and the second into KELO_ERR_INVALID_ARGUMENT.
  switch (field) {
    case KELO_ORDER_AMOUNT: return info.amount();
    case KELO_ORDER_DESC: return info.desc();
    case KELO_ORDER_PLAYER: return info.player();
    case KELO_ORDER_NOTIFY_URL: return info.notifyurl();
    case KELO_ORDER_COUNT: return info.count();
    case KELO_ORDER_SERVER: return info.server();
    case KELO_ORDER_CODE: return info.code();
    case KELO_ORDER_EXT: return info.ext();
    case KELO_ORDER_NUMBER: return info.orderNumber();
  }
  *known = false;
  return std::nullopt;
}

// Counterpart of fieldValue: a field added to one switch must be added to the other, or it can be
// set but not read. An unknown number leaves the order unchanged and gives false.
bool setField(KeloOrderInfo& info, kelo_order_field field, KeloOrderInfo::Text value) {
  switch (field) {
    case KELO_ORDER_AMOUNT: info.setAmount(std::move(value)); return true;
    case KELO_ORDER_DESC: info.setDesc(std::move(value)); return true;
    case KELO_ORDER_PLAYER: info.setPlayer(std::move(value)); return true;
    case KELO_ORDER_NOTIFY_URL: info.setNotifyurl(std::move(value)); return true;
    case KELO_ORDER_COUNT: info.setCount(std::move(value)); return true;
    case KELO_ORDER_SERVER: info.setServer(std::move(value)); return true;
    case KELO_ORDER_CODE: info.setCode(std::move(value)); return true;
    case KELO_ORDER_EXT: info.setExt(std::move(value)); return true;
    case KELO_ORDER_NUMBER: info.setOrderNumber(std::move(value)); return true;
  }
  return false;
}

}  // namespace

}  // namespace capi
}  // namespace kelo

using kelo::capi::check;
using kelo::capi::Needs;

extern "C" {

const char* kelo_screen_name(kelo_screen screen) {
  // Only the listed values reach the cast; any other number a C caller passes ends at "unknown".
  switch (screen) {
    case KELO_SCREEN_LOGIN:
    case KELO_SCREEN_USER_CENTER:
    case KELO_SCREEN_PAY: return kelo::screenName(static_cast<kelo::KeloScreen>(screen));
  }
  return "unknown";
}

const char* kelo_failure_name(kelo_failure_code code) {
  // The bounds are the first and last codes of the checks above. A new code past the last one
  // reads as "unknown" until the bound is moved.
  if (code < KELO_FAILURE_NETWORK_UNREACHABLE || code > KELO_FAILURE_WEB_EXTENSION_UNAVAILABLE) return "unknown";
  return kelo::errorCodeName(static_cast<kelo::KeloErrorCode>(code));
}

// The text is borrowed from the notification, so like the handle it is good only during the login
// callback.
const char* kelo_notification_name(const kelo_notification* notification) {
  return notification ? notification->notification.name.c_str() : nullptr;
}

const char* kelo_notification_object_json(const kelo_notification* notification) {
  // NULL stands both for no notification and for one that carries no object.
  if (!notification || !notification->notification.objectJson) return nullptr;
  return notification->notification.objectJson->c_str();
}

// The value is a copy, so unlike the borrowed texts it outlives the callback and is freed with
// kelo_string_free. KELO_ERR_REFUSED means the notification gave no string for the key; *value is
// then NULL.
kelo_status kelo_notification_string_value(const kelo_notification* notification, const char* key, char** value) {
  if (!value) return KELO_ERR_INVALID_ARGUMENT;
  *value = nullptr;
  if (!notification || !key) return KELO_ERR_INVALID_ARGUMENT;
  auto text = notification->notification.stringValue(key);
  if (!text) return KELO_ERR_REFUSED;
  return kelo::capi::copyOut(*text, value);
}

kelo_status kelo_init(const kelo_root_view* root, const kelo_callbacks* callbacks, int is_landscape) {
  // Arguments are judged before the thread, so a bad argument on the wrong thread gives
  // KELO_ERR_INVALID_ARGUMENT and no log line from check.
  if (!root || !root->view || !callbacks || !callbacks->login) return KELO_ERR_INVALID_ARGUMENT;
  // Only the thread level can be asked for here: Needs::Init would refuse the very call that does
  // the set-up.
  if (kelo_status status = check("kelo_init", Needs::Thread)) return status;
  auto delegate = std::make_shared<kelo::capi::CallbackDelegate>(*callbacks);
  // The SDK is handed the shared view, not the handle, which stays the game's to free. Any
  // non-zero is_landscape counts as landscape.
  kelo::KeloSDK::getInstance().initWithRootView(root->view, std::move(delegate), is_landscape != 0);
  return KELO_OK;
}

kelo_status kelo_show_login(void) {
  if (kelo_status status = check("kelo_show_login", Needs::Init)) return status;
  kelo::KeloSDK::getInstance().showLogin();
  return KELO_OK;
}

kelo_status kelo_show_user_center(void) {
  if (kelo_status status = check("kelo_show_user_center", Needs::Init)) return status;
  kelo::KeloSDK::getInstance().showUserCenter();
  return KELO_OK;
}

// NULL when the handle cannot be allocated; the calls that take an order answer NULL with
// KELO_ERR_INVALID_ARGUMENT.
kelo_order* kelo_order_new(void) { return new (std::nothrow) kelo_order{}; }

void kelo_order_free(kelo_order* order) { delete order; }

kelo_status kelo_order_set(kelo_order* order, kelo_order_field field, const char* value) {
  if (!order) return KELO_ERR_INVALID_ARGUMENT;
  kelo::KeloOrderInfo::Text text;
  // A NULL value passes on "no value", while "" passes on an empty text; the two stay distinct.
  if (value) text = std::string(value);
  return kelo::capi::setField(order->info, field, std::move(text)) ? KELO_OK : KELO_ERR_INVALID_ARGUMENT;
}

kelo_status kelo_order_get(const kelo_order* order, kelo_order_field field, char** value) {
  if (!value) return KELO_ERR_INVALID_ARGUMENT;
  *value = nullptr;
  if (!order) return KELO_ERR_INVALID_ARGUMENT;
  bool known = false;
  auto text = kelo::capi::fieldValue(order->info, field, &known);
  if (!known) return KELO_ERR_INVALID_ARGUMENT;
  // A field with no value is a success with *value left NULL, so a caller must test the pointer as
  // well as the status.
  return text ? kelo::capi::copyOut(*text, value) : KELO_OK;
}

kelo_status kelo_show_pay(const kelo_order* order) {
  if (!order) return KELO_ERR_INVALID_ARGUMENT;
  if (kelo_status status = check("kelo_show_pay", Needs::Init)) return status;
  // Shows a copy of the order, so the game may change or free its own handle as soon as this
  // returns.
  kelo::KeloSDK::getInstance().showPayViewWithOrder(std::make_shared<kelo::KeloOrderInfo>(order->info));
  return KELO_OK;
}

kelo_status kelo_show_alert(const char* message) {
  if (!message) return KELO_ERR_INVALID_ARGUMENT;
  if (kelo_status status = check("kelo_show_alert", Needs::Init)) return status;
  kelo::KeloSDK::getInstance().showAlertMessage(message);
  return KELO_OK;
}

kelo_status kelo_start_union_pay(const char* transaction_number) {
  // Only NULL is stopped here; an empty number is passed on.
  if (!transaction_number) return KELO_ERR_INVALID_ARGUMENT;
  if (kelo_status status = check("kelo_start_union_pay", Needs::Init)) return status;
  kelo::KeloSDK::getInstance().startUnionPay(transaction_number);
  return KELO_OK;
}

// The answer is set to 0 before the check, so a call refused for its thread or for missing set-up
// also reads as "not shown". Look at the status to tell that from a real 0.
kelo_status kelo_is_screen_shown(int* shown) {
  if (!shown) return KELO_ERR_INVALID_ARGUMENT;
  *shown = 0;
  if (kelo_status status = check("kelo_is_screen_shown", Needs::Init)) return status;
  *shown = kelo::KeloSDK::getInstance().isScreenShown() ? 1 : 0;
  return KELO_OK;
}

kelo_status kelo_record_event(const char* name, const char* data, int commit) {
  // An event needs a non-empty name, but its data may be left out: NULL is passed on as "".
  if (!name || !*name) return KELO_ERR_INVALID_ARGUMENT;
  if (kelo_status status = check("kelo_record_event", Needs::Init)) return status;
  return kelo::KeloSDK::getInstance().recordEvent(name, data ? data : "", commit != 0) ? KELO_OK : KELO_ERR_REFUSED;
}

kelo_status kelo_commit_events(void) {
  if (kelo_status status = check("kelo_commit_events", Needs::Init)) return status;
  // The SDK answers with a plain yes or no, so KELO_ERR_REFUSED carries no reason.
  return kelo::KeloSDK::getInstance().commitEvents() ? KELO_OK : KELO_ERR_REFUSED;
}

kelo_status kelo_clear_events(void) {
  if (kelo_status status = check("kelo_clear_events", Needs::Init)) return status;
  return kelo::KeloSDK::getInstance().clearEvents() ? KELO_OK : KELO_ERR_REFUSED;
}

}  // extern "C"
