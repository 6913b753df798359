#pragma once
// What a page's web view needs of the host view it is stacked on: the host as
// a view (its windows are the host's subviews), the windows pages look up by
// name, the order and the user record pages read and fill, the opening of a
// page, the download of a package, and the payment routes of its pages. The
// host view implements it; the bridge knows no more of it.
#include <memory>
#include <optional>
#include <string>

#include "kelo/KeloOrderInfo.h"
#include "platform/view.h"
#include "platform/web_view.h"
#include "sdk/bridge/PageRequest.h"
#include "sdk/bridge/PageServices.h"
#include "sdk/bridge/UserInfo.h"

namespace kelo {

class KeloWebView;
class PagePayment;

class PageHost {
 public:
  virtual ~PageHost() = default;

  // The host as a view: the windows of the stack are its subviews.
  virtual platform::View& hostView() = 0;
  // The topmost window (last subview), or nothing.
  virtual std::shared_ptr<platform::View> topmostWindow() const = 0;

  // The windows pages look up by name.
  virtual std::shared_ptr<KeloWebView> loginView() const = 0;
  virtual void setLoginView(std::shared_ptr<KeloWebView> view) = 0;
  virtual std::shared_ptr<KeloWebView> registerView() const = 0;
  virtual void setRegisterView(std::shared_ptr<KeloWebView> view) = 0;
  virtual std::shared_ptr<platform::WebView> payWebView() const = 0;
  virtual void setPayWebView(std::shared_ptr<platform::WebView> view) = 0;

  // The order the pay page shows, and the logged-in user's record.
  virtual std::shared_ptr<KeloOrderInfo> keloOrderInfo() const = 0;
  virtual std::shared_ptr<UserInfo> userInfo() const = 0;

  // Stacks a page view named viewName on top, shown at once, loading url when given.
  virtual void openWindow(const std::optional<std::string>& url, const std::string& viewName) = 0;
  // Fetches and installs a package; `page` opens once it is installed.
  virtual void downloadPackage(const std::string& name, const PageRequest& page) = 0;
  // Tells the user a screen's package cannot be used.
  virtual void showPackageUnavailable() = 0;
  // `view` (a window of the stack) has just become visible.
  virtual void contentBecameVisible(platform::View& view) = 0;

  // What the pages stacked here work with.
  virtual const PageServices& services() const = 0;
  // The payment routes of the pages stacked here; null: pages pay nothing.
  virtual std::shared_ptr<PagePayment> payment() const = 0;
};

}  // namespace kelo
