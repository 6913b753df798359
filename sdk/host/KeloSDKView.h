#pragma once
// The full-screen, transparent host view that holds the SDK's window stack and
// the state pages share. The work behind its operations is its collaborators':
// WindowStack (the windows on it), TemplateDownloader (package downloads),
// WaitAlert, and AmountMirror (the order and the amount field).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/alert_view.h"
#include "platform/controls.h"
#include "platform/view.h"
#include "platform/web_view.h"
#include "kelo/KeloOrderInfo.h"
#include "sdk/bridge/PageHost.h"
#include "sdk/bridge/UserInfo.h"
#include "sdk/host/AmountMirror.h"
#include "sdk/host/TemplateDownloader.h"
#include "sdk/host/WaitAlert.h"
#include "sdk/host/WindowStack.h"

namespace kelo {

class KeloSDKManager;

class KeloSDKView : public platform::View,
                    public platform::TextFieldDelegate,
                    public PageHost,
                    public DownloadScreen {
 public:
  // A host view with its downloader, whose pages pay through the pay folder's
  // routes; it and its pages work with `services` (by default a set of its own).
  static std::shared_ptr<KeloSDKView> initWithFrame(platform::Rect frame,
                                                    PageServices services = PageServices::fresh());
  explicit KeloSDKView(platform::Rect frame);
  // A download still running ends with the host view (its connection holds the downloader).
  ~KeloSDKView() override;

  // Pages.
  void loadLoginPage();
  void loadPayPage();
  void loadUserCenterPage();
  void loadKeloWebViewWithURL(const std::string& url, const std::string& viewName);
  // Opens the page of a screen the game asked for; the game is told the
  // screen is shown once the page is found (after its package's install when
  // it must be downloaded first).
  void openScreen(KeloScreen screen);
  // Opens a page as loadKeloWebViewWithURL does, for the screen it names.
  void openPage(const PageRequest& page) override;
  void loadLocalHtml();
  void loadTestPage();

  // Calls `drawn` once something of the SDK has been drawn over the game since
  // the call: the wait alert, a notice, or a window of the stack.
  void whenSomethingDrawn(std::function<void()> drawn);
  // `view` (a window of the stack, an alert) has just become visible.
  void contentBecameVisible(platform::View& view) override;

  // Wait alert.
  void showAlertWait() override;
  void hideAlert() override;
  std::shared_ptr<platform::AlertView> currentWaitAlert() const { return waitAlert_.current(); }

  // Start-up registration: the Info.plist identifiers go to `reports`.
  void initReport(KeloSDKManager& reports);

  // Template packages. `page` is the page that asked for the package: it
  // opens once the package is installed (the login page by default).
  using PageRequest = kelo::PageRequest;
  static PageRequest loginPage();
  static std::string downloadZipWithFileName(const std::string& name, const std::shared_ptr<KeloSDKView>& view,
                                             const PageRequest& page = loginPage());
  static bool deleteFile(const std::string& name);
  // Tells the user a screen's package cannot be used and gives the game its
  // view back when no window is left.
  void showPackageUnavailable() override;
  static bool isFileExist(const std::string& name);
  void downloadZip();
  void deleteZipFile();

  // What the pages on this host view ask of it.
  platform::View& hostView() override { return *this; }
  void openWindow(const std::optional<std::string>& url, const std::string& viewName) override;
  void downloadPackage(const std::string& name, const PageRequest& page) override;
  const PageServices& services() const override { return services_; }
  std::shared_ptr<PagePayment> payment() const override { return payment_; }
  void setPayment(std::shared_ptr<PagePayment> payment) { payment_ = std::move(payment); }
  // After a notice: gives the game its view back when no window is left.
  void leaveIfEmpty() override;

  // Device and app info (host-view copy).
  nlohmann::json getSDKDataJson();
  std::optional<std::string> getDESdataJson();
  std::optional<nlohmann::json> getAppInfo();
  std::optional<nlohmann::json> getGlobalInfo();
  std::string getSDKAllInfo(const std::optional<std::string>& callback);
  std::optional<std::string> getValueByKey(const std::string& name);

  // Text-field delegate: amount mirror and return key.
  bool textFieldShouldChangeCharacters(platform::TextField& field, std::size_t location, std::size_t length,
                                       const std::string& replacement) override;
  bool textFieldShouldReturn(platform::TextField& field) override;

  // Properties.
  std::shared_ptr<KeloWebView> loginView() const override { return windows_.loginView(); }
  void setLoginView(std::shared_ptr<KeloWebView> v) override { windows_.setLoginView(std::move(v)); }
  std::shared_ptr<KeloWebView> registerView() const override { return windows_.registerView(); }
  void setRegisterView(std::shared_ptr<KeloWebView> v) override { windows_.setRegisterView(std::move(v)); }
  const std::optional<std::string>& zipFileName() const { return downloader_->archivePath(); }
  void setZipFileName(std::optional<std::string> v) { downloader_->setArchivePath(std::move(v)); }
  std::shared_ptr<UserInfo> userInfo() const override { return userInfo_; }
  void setUserInfo(std::shared_ptr<UserInfo> v) { userInfo_ = std::move(v); }
  std::shared_ptr<KeloOrderInfo> keloOrderInfo() const override { return amount_.order(); }
  void setKeloOrderInfo(std::shared_ptr<KeloOrderInfo> v) { amount_.setOrder(std::move(v)); }
  std::shared_ptr<platform::WebView> payWebView() const override { return windows_.payWebView(); }
  void setPayWebView(std::shared_ptr<platform::WebView> v) override { windows_.setPayWebView(std::move(v)); }

  // The topmost window (last subview), or nothing.
  std::shared_ptr<platform::View> topmostWindow() const override { return WindowStack::topmost(*this); }
  std::shared_ptr<KeloSDKView> self();
  // The package downloads this host view carries.
  TemplateDownloader& downloader() { return *downloader_; }
  // The windows stacked on this host view.
  WindowStack& windows() { return windows_; }

 private:
  WindowStack windows_;
  std::shared_ptr<UserInfo> userInfo_;
  AmountMirror amount_;  // the order, with the amount field mirrored into it
  WaitAlert waitAlert_;
  std::shared_ptr<TemplateDownloader> downloader_;
  std::shared_ptr<PagePayment> payment_;
  PageServices services_;
  std::vector<std::function<void()>> drawnWaiters_;
};

}  // namespace kelo
