// The tour, step by step, as a player would play it.
#include <filesystem>

#include "kelo/KeloSDK.h"
#include "platform/app_environment.h"
#include "sdk/facade/KeloSDKCore.h"
#include "sdk/host/KeloSDKView.h"
#include "tests/tour/TourDriver.h"

namespace demo {

namespace {

std::string all(std::initializer_list<std::string> results) {
  for (const auto& r : results) {
    if (!r.empty()) return r;
  }
  return "";
}

std::string installed(const std::string& package) {
  namespace fs = std::filesystem;
  std::string docs = platform::documentsDirectory();
  if (!fs::is_directory(docs + "/" + package)) return "the package " + package + " is not installed";
  if (fs::exists(docs + "/" + package + ".zip")) return "the archive " + package + ".zip was left behind";
  return "";
}

constexpr const char* kWebCashier = "/sandbox/web/cashier";

std::string openCashier(TourDriver& d, const std::string& button) {
  return all({d.clickInPage(button), d.waitForCashier()});
}

std::string finishInCashier(TourDriver& d, const std::string& cashierButton, const std::string& expectedLog) {
  // A busy machine may show the sheet before its page has loaded: the click is
  // sent again until the sheet goes (the page takes the first click only).
  std::string gone = "the cashier stayed up";
  for (int attempt = 0; attempt < 20 && !gone.empty(); ++attempt) {
    d.runInCashier("var b = document.getElementById('" + cashierButton + "'); if (b) b.click();");
    gone = d.waitForCashierGone(1);
  }
  return all({gone, d.waitForLog(expectedLog)});
}

// The game's number of the order the SDK holds (the last one shown).
std::string shownOrderNumber() {
  auto host = kelo::KeloSDKCore::getInstance().keloSDKView();
  auto order = host ? host->keloOrderInfo() : nullptr;
  return order ? order->orderNumber().value_or("") : "";
}

// The game shows the order it showed last once more (a player retrying a purchase).
std::string showSameOrderAgain(TourDriver& d) {
  auto host = kelo::KeloSDKCore::getInstance().keloSDKView();
  auto order = host ? host->keloOrderInfo() : nullptr;
  if (!order || !order->orderNumber()) return "no order was shown before";
  kelo::KeloSDK::getInstance().showPayViewWithOrder(order);
  return d.waitForPage("pay", 20);
}

// Paying a paid order: no cashier opens, the player is shown "订单已支付", the
// game hears the order number as already paid, and the order page closes.
std::string refusedAsPaid(TourDriver& d, const std::string& button) {
  std::string told = "支付结果回调: channel=" + button + " status=already_paid verified=no order=" +
                     shownOrderNumber() + " outcome=already_paid";
  auto r = all({d.clickInPage(button), d.waitForAlert("订单已支付"), d.waitForLog(told), d.waitForSdkOffScreen()});
  if (r.empty() && kelo::KeloSDKCore::getInstance().keloSDKView() == nullptr) r = "no host view";
  return r;
}

}  // namespace

std::vector<TourStep> tourSteps(const std::string& user, const std::string& password) {
  return {
      {"game", [](TourDriver& /*d*/) { return std::string(); }},
      {"type-amount",
       [](TourDriver& d) {
         d.screen().amountField()->typeText("123");
         auto order = d.screen().keloOrderInfo();
         return order && order->amount() == "123" ? "" : std::string("the working amount is not 123");
       }},
      {"login-page",
       [](TourDriver& d) {
         d.tap(*d.screen().loginButton());
         return all({d.waitForPage("login", 90), installed("default")});
       }},
      {"register-window",
       [](TourDriver& d) { return all({d.clickInPage("register"), d.waitForPage("register", 20)}); }},
      {"register",
       [user, password](TourDriver& d) {
         auto r = all({d.fillInPage("username", user), d.fillInPage("password", password),
                       d.fillInPage("confirm", password), d.clickInPage("submit")});
         if (!r.empty()) return r;
         return all({d.waitForLog("登录成功回调"), d.waitForLog("username = " + user), d.waitForSdkOffScreen()});
       }},
      {"login",
       [user, password](TourDriver& d) {
         d.tap(*d.screen().loginButton());
         auto r = all({d.waitForPage("login", 20), d.fillInPage("username", user), d.fillInPage("password", password),
                       d.clickInPage("login")});
         if (!r.empty()) return r;
         // A busy machine may still be settling the page when the tap lands: tap again once.
         if (!d.waitForLog("登录成功回调", 2, 15).empty()) d.clickInPage("login");
         return all({d.waitForLog("登录成功回调", 2, 45), d.waitForSdkOffScreen()});
       }},
      {"login-page-shows-the-saved-user",
       [user](TourDriver& d) {
         // The name the login saved in the app store comes back through getSDKAllInfo.
         d.tap(*d.screen().loginButton());
         auto r = d.waitForPage("login", 20);
         if (!r.empty()) return r;
         // The page fills the field once the bridge has answered: ask until it has.
         const std::string expected = "tour-check:" + user + ":complete";
         for (int asked = 0; asked < 20; ++asked) {
           d.runInPage("alert('tour-check:' + document.getElementById('username').value + ':' +"
                       " document.body.getAttribute('data-sdk-info'));");
           r = d.waitForAlert(expected, 0.5);
           d.dismissAlerts();
           if (r.empty()) break;
         }
         if (!r.empty()) return r;
         return all({d.clickInPage("cancel"), d.waitForLog("关闭登录窗口回调"), d.waitForSdkOffScreen()});
       }},
      {"user-centre-installs-its-package",
       [](TourDriver& d) {
         // A missing package is installed, then the page that asked for it opens.
         d.tap(*d.screen().userCenterButton());
         return all({d.waitForPage("user", 90), installed("tmp5")});
       }},
      {"close-user-centre",
       [](TourDriver& d) {
         return all({d.clickInPage("close"), d.waitForLog("关闭用户中心回调"), d.waitForSdkOffScreen()});
       }},
      {"user-centre",
       [](TourDriver& d) {
         d.tap(*d.screen().userCenterButton());
         return d.waitForPage("user", 20);
       }},
      {"close-user-centre-again",
       [](TourDriver& d) {
         return all({d.clickInPage("close"), d.waitForLog("关闭用户中心回调", 2), d.waitForSdkOffScreen()});
       }},
      {"pay-page",
       [](TourDriver& d) {
         d.tap(*d.screen().payButton());
         auto r = d.waitForPage("pay", 20);
         if (!r.empty()) return r;
         auto host = kelo::KeloSDKCore::getInstance().keloSDKView();
         auto order = host ? host->keloOrderInfo() : nullptr;
         return order && order->amount() == "123" ? "" : std::string("the pay page's order is not 123");
       }},
      {"web-cashier",
       [](TourDriver& d) {
         // A type-1 payment: the pay web view on the API server's web cashier, with its close image.
         d.runInPage(std::string("location.href = 'kelo://doPay?type=1&url=' + kelo.apiBase + '") + kWebCashier + "';");
         return all({d.waitForPayWebView(true), d.closeImageOnScreen()});
       }},
      {"web-cashier-close-button",
       [](TourDriver& d) {
         // The native way out: the close button takes the pay web view away, the order page is
         // back, and leaving it tells the game.
         auto r = all({d.tapCloseButton(), d.waitForPayWebView(false), d.waitForPage("pay", 5)});
         if (!r.empty()) return r;
         return all({d.clickInPage("cancel"), d.waitForLog("关闭支付窗口回调"), d.waitForSdkOffScreen()});
       }},
      {"pay-page-again",
       [](TourDriver& d) {
         d.tap(*d.screen().payButton());
         return d.waitForPage("pay", 20);
       }},
      {"web-cashier-closes-itself",
       [](TourDriver& d) {
         d.runInPage(std::string("location.href = 'kelo://doPay?type=1&url=' + kelo.apiBase + '") + kWebCashier + "';");
         auto r = d.waitForPayWebView(true);
         if (!r.empty()) return r;
         // The cashier, a page of an allowed origin, sends "removeWebView".
         return all({d.clickInPayWebView("done"), d.waitForPayWebView(false), d.waitForPage("pay", 5)});
       }},
      {"file-cashier-refused",
       [](TourDriver& d) {
         d.runInPage("location.href = 'kelo://doPay?type=1&url=file:///etc/hostname';");
         auto r = d.waitForLog("pay web view: refused an address that is not https (scheme \"file\")");
         d.settle(0.5);
         return all({r, d.waitForPayWebView(false, 1), d.waitForPage("pay", 5)});
       }},
      {"alipay-cancel-cashier", [](TourDriver& d) { return openCashier(d, "alipay"); }},
      {"alipay-cancelled",
       [](TourDriver& d) {
         // A cancelled payment leaves the order to pay: the order page stays.
         auto r = finishInCashier(d, "cancel", "支付结果回调: channel=alipay status=6001");
         return all({r, d.waitForLog("outcome=not_paid"), d.waitForPage("pay", 20)});
       }},
      {"alipay-cashier", [](TourDriver& d) { return openCashier(d, "alipay"); }},
      {"alipay-paid",
       [](TourDriver& d) {
         // Paid: the order page closes by itself, and the game is not told the player cancelled.
         std::size_t cancels = d.logCount("关闭支付窗口回调");
         auto r = finishInCashier(d, "confirm", "支付结果回调: channel=alipay status=9000 verified=yes order=" +
                                                    shownOrderNumber() + " outcome=paid");
         r = all({r, d.waitForSdkOffScreen()});
         if (r.empty() && d.logCount("关闭支付窗口回调") != cancels) r = "a paid order was told as cancelled";
         return r;
       }},
      {"alipay-order-again",
       [](TourDriver& d) {
         // The same game order once more: the server refuses it, whichever way the player pays.
         return all({showSameOrderAgain(d), refusedAsPaid(d, "alipay")});
       }},
      {"alipay-order-again-alert-dismissed", [](TourDriver& d) { return d.dismissAlerts(); }},
      {"pay-page-for-unionpay",
       [](TourDriver& d) {
         d.tap(*d.screen().payButton());
         return d.waitForPage("pay", 20);
       }},
      {"unionpay-cashier", [](TourDriver& d) { return openCashier(d, "unionpay"); }},
      {"unionpay-paid",
       [](TourDriver& d) {
         auto r = finishInCashier(d, "confirm", "支付结果回调: channel=unionpay status=success verified=no order=" +
                                                    shownOrderNumber() + " outcome=paid");
         return all({r, d.waitForAlert("支付结果：success"), d.waitForSdkOffScreen()});
       }},
      {"unionpay-alert-dismissed", [](TourDriver& d) { return d.dismissAlerts(); }},
      {"unionpay-order-again",
       [](TourDriver& d) { return all({showSameOrderAgain(d), refusedAsPaid(d, "unionpay")}); }},
      {"close-everything", [](TourDriver& d) { return all({d.dismissAlerts(), d.waitForSdkOffScreen()}); }},
  };
}

}  // namespace demo
