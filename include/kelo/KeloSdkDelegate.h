#pragma once
// What the SDK tells the game. A game derives from KeloSdkDelegate, implements
// loginCallback and overrides any optional message it wants; the others do
// nothing. Every message arrives on the SDK thread (see SdkThread.h).
#include <optional>
#include <string>

namespace kelo {

// The login notification: the name "userInfo" and the login value that the
// page reported, as compact JSON text (nothing when the value was not JSON).
struct KeloNotification {
  std::string name;
  std::optional<std::string> objectJson;

  // A member of the login object given as text: a text member as it stands, a
  // number or boolean as its JSON text; nothing when absent, null or nested.
  std::optional<std::string> stringValue(const std::string& key) const;
};

// What a payment did to the game's order.
enum class KeloPayOutcome {
  NotPaid,     // cancelled, failed, or a success that did not verify: the order is still to pay
  Paid,        // a verified success: the order is paid, and its pay page has closed
  AlreadyPaid  // the order had been paid before: nothing was charged, its pay page has closed
};

// "not_paid", "paid" or "already_paid".
const char* payOutcomeName(KeloPayOutcome outcome);

// How a payment ended, told after the channel's own handling. After Paid or
// AlreadyPaid the game hears no closePayViewCallback for the page: the
// player did not cancel.
struct KeloPayResult {
  std::string channel;  // "alipay" or "unionpay"
  std::string status;   // Alipay: the status number as text ("9000", "6001", ...); UnionPay: the result
                        // word; "already_paid" when the server refused to take the order again
  std::string message;  // Alipay: the memo; UnionPay: ""; AlreadyPaid: "订单已支付"
  bool signatureValid = false;  // Alipay 9000 only: whether the result's signature verified
  std::string orderNumber;      // the game's order number (KeloOrderInfo::orderNumber) the payment was for
  KeloPayOutcome outcome = KeloPayOutcome::NotPaid;
};

// The SDK's screens as the game asked for them.
enum class KeloScreen {
  Login,       // KeloSDK::showLogin
  UserCenter,  // KeloSDK::showUserCenter
  Pay          // KeloSDK::showPayViewWithOrder
};

// "login", "usercenter" or "pay".
const char* screenName(KeloScreen screen);

// Why something failed. The numbers are stable: a game may store or compare them.
enum class KeloErrorCode {
  NetworkUnreachable = 1,          // the SDK API server could not be reached (down, no route, timeout)
  ServerCertificateUntrusted = 2,  // the server's TLS certificate is not trusted (system store and ca_file)
  CAFileUnreadable = 3,            // the settings' ca_file cannot be read
  CAFileNotCertificate = 4,        // the settings' ca_file holds no PEM certificate
  PackageRefused = 5,              // a template package failed its signature, version or install checks
  NotAPackage = 6,                 // what the server sent for a package is not a zip archive
  OrderSigningKeyUnusable = 7,     // the order-signing key cannot sign an Alipay order
  UploadFailed = 8,                // the log endpoint answered but did not take the events
  SettingsInvalid = 9,             // the settings were refused (see the message)
  WebExtensionUnavailable = 10     // the SDK's web process extension is missing or does not load: no screen opened
};

// The code's stable name: "network_unreachable", "server_certificate_untrusted",
// "ca_file_unreadable", "ca_file_not_certificate", "package_refused",
// "not_a_package", "order_signing_key_unusable", "upload_failed", "settings_invalid",
// "web_extension_unavailable".
const char* errorCodeName(KeloErrorCode code);

struct KeloFailure {
  KeloErrorCode code = KeloErrorCode::SettingsInvalid;
  std::string message;  // one readable English sentence for logs and support
};

class KeloSdkDelegate {
 public:
  KeloSdkDelegate() = default;
  KeloSdkDelegate(const KeloSdkDelegate&) = default;
  KeloSdkDelegate& operator=(const KeloSdkDelegate&) = default;
  virtual ~KeloSdkDelegate();

  // Required: the login page reported a login. The notification's object
  // holds the login data ("username", "access_token", ...).
  virtual void loginCallback(const KeloNotification& notification) = 0;

  // Optional: the player cancelled the login page, the pay page, or closed the
  // user centre.
  virtual void closeLoginViewCallback() {}
  virtual void closePayViewCallback() {}
  virtual void closeUserCenterCallback() {}
  // Optional: a payment ended (after the SDK's own alert or result handling).
  virtual void payResultCallback(const KeloPayResult& result) { (void)result; }
  // Optional: an SDK screen appeared over the game (pause the game here). Told
  // once the screen's page is found, which for a page whose package must be
  // downloaded first is after the install, and something of it has been
  // drawn; never for a screen that does not come (failureCallback tells why).
  // From then on, pointer, touch and key input go to the SDK and none reaches
  // the game's widgets.
  virtual void screenShownCallback(KeloScreen screen) { (void)screen; }
  // Optional: nothing of the SDK is left on screen, alerts included; the game
  // has its window, its input and the keyboard focus back. Told whenever
  // something of the SDK was drawn, also when that was only an alert (the
  // notice that a screen's package could not be downloaded), so a game that
  // paused when it asked for a screen always gets to resume.
  virtual void lastScreenClosedCallback() {}
  // Optional: something failed (see KeloErrorCode). The SDK also logs it.
  virtual void failureCallback(const KeloFailure& failure) { (void)failure; }
};

}  // namespace kelo
