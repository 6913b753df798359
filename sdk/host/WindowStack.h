#pragma once
// The windows stacked on a host view: the opening of a page view on top, the
// topmost window, and the windows pages look up by name: the login and
// register page views and the pay web view.
#include <memory>
#include <optional>
#include <string>

#include "kelo/KeloSdkDelegate.h"
#include "platform/view.h"
#include "platform/web_view.h"
#include "sdk/bridge/PageHost.h"

namespace kelo {

class KeloWebView;

class WindowStack {
 public:
  WindowStack() = default;
  WindowStack(const WindowStack&) = delete;
  WindowStack& operator=(const WindowStack&) = delete;

  // A page view named viewName on `host`, the size of the host view, stacked
  // on top (hidden when asked, before its load starts) and loading url when
  // given; for the game's screen, when it shows one.
  static std::shared_ptr<KeloWebView> openPage(const std::shared_ptr<PageHost>& host,
                                               const std::optional<std::string>& url, const std::string& viewName,
                                               bool hidden, std::optional<KeloScreen> screen = std::nullopt);
  // The last subview of the host view, or nothing.
  static std::shared_ptr<platform::View> topmost(const platform::View& host);

  std::shared_ptr<KeloWebView> loginView() const { return loginView_; }
  void setLoginView(std::shared_ptr<KeloWebView> view) { loginView_ = std::move(view); }
  std::shared_ptr<KeloWebView> registerView() const { return registerView_; }
  void setRegisterView(std::shared_ptr<KeloWebView> view) { registerView_ = std::move(view); }
  std::shared_ptr<platform::WebView> payWebView() const { return payWebView_; }
  void setPayWebView(std::shared_ptr<platform::WebView> view) { payWebView_ = std::move(view); }

 private:
  std::shared_ptr<KeloWebView> loginView_, registerView_;
  std::shared_ptr<platform::WebView> payWebView_;
};

}  // namespace kelo
