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
#include "platform/url_connection.h"
#include "platform/view.h"
#include "platform/web_view.h"
#include "kelo/KeloOrderInfo.h"
#include "sdk/host/AmountMirror.h"
#include "sdk/host/TemplateDownloader.h"
#include "sdk/host/UserInfo.h"
#include "sdk/host/WaitAlert.h"
#include "sdk/host/WindowStack.h"

namespace kelo {

class KeloWebView;

class KeloSDKView : public platform::View,
                    public platform::TextFieldDelegate,
                    public platform::URLConnectionDelegate {
 public:
  static std::shared_ptr<KeloSDKView> initWithFrame(platform::Rect frame);
  explicit KeloSDKView(platform::Rect frame);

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
  void openPage(const PageRequest& page);
  void loadLocalHtml();
  void loadTestPage();

  // Calls `drawn` once something of the SDK has been drawn over the game since
  // the call: the wait alert, a notice, or a window of the stack.
  void whenSomethingDrawn(std::function<void()> drawn);
  // `view` (a window of the stack, an alert) has just become visible.
  void contentBecameVisible(platform::View& view);

  // Wait alert.
  void showAlertWait();
  void hideAlert();
  std::shared_ptr<platform::AlertView> currentWaitAlert() const { return waitAlert_.current(); }

  // Start-up registration.
  void initReport();

  // Template packages. `page` is the page that asked for the package: it
  // opens once the package is installed (the login page by default).
  using PageRequest = kelo::PageRequest;
  static PageRequest loginPage();
  static std::string downloadZipWithFileName(const std::string& name, const std::shared_ptr<KeloSDKView>& view,
                                             const PageRequest& page = loginPage());
  static bool deleteFile(const std::string& name);
  // Tells the user a screen's package cannot be used and gives the game its
  // view back when no window is left.
  void showPackageUnavailable();
  static bool isFileExist(const std::string& name);
  void downloadZip();
  void deleteZipFile();
  void connectionDidReceiveResponse(platform::URLConnection& c, const platform::URLResponse& r) override;
  void connectionDidReceiveData(platform::URLConnection& c, const std::string& data) override;
  void connectionDidFinishLoading(platform::URLConnection& c) override;
  void connectionDidFailWithError(platform::URLConnection& c, const platform::Error& e) override;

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
  std::shared_ptr<KeloWebView> loginView() const { return windows_.loginView(); }
  void setLoginView(std::shared_ptr<KeloWebView> v) { windows_.setLoginView(std::move(v)); }
  std::shared_ptr<KeloWebView> registerView() const { return windows_.registerView(); }
  void setRegisterView(std::shared_ptr<KeloWebView> v) { windows_.setRegisterView(std::move(v)); }
  const std::optional<std::string>& zipFileName() const { return downloader_.archivePath(); }
  void setZipFileName(std::optional<std::string> v) { downloader_.setArchivePath(std::move(v)); }
  std::shared_ptr<UserInfo> userInfo() const { return userInfo_; }
  void setUserInfo(std::shared_ptr<UserInfo> v) { userInfo_ = std::move(v); }
  std::shared_ptr<KeloOrderInfo> keloOrderInfo() const { return amount_.order(); }
  void setKeloOrderInfo(std::shared_ptr<KeloOrderInfo> v) { amount_.setOrder(std::move(v)); }
  std::shared_ptr<platform::WebView> payWebView() const { return windows_.payWebView(); }
  void setPayWebView(std::shared_ptr<platform::WebView> v) { windows_.setPayWebView(std::move(v)); }

  // The topmost window (last subview), or nothing.
  std::shared_ptr<platform::View> topmostWindow() const { return windows_.topmost(); }
  std::shared_ptr<KeloSDKView> self();
  // The package downloads this host view carries.
  TemplateDownloader& downloader() { return downloader_; }
  // The windows stacked on this host view.
  WindowStack& windows() { return windows_; }

 private:
  WindowStack windows_{*this};
  std::shared_ptr<UserInfo> userInfo_;
  AmountMirror amount_;  // the order, with the amount field mirrored into it
  WaitAlert waitAlert_;
  TemplateDownloader downloader_{*this};
  std::vector<std::function<void()>> drawnWaiters_;
};

}  // namespace kelo
