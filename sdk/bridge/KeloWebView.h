#pragma once
// The bridge web view: runs one SDK page, resolves cache:// URLs and executes
// kelo://COMMAND?QUERY#CALLBACK commands. Its methods are spread over files by
// concern: protocol (dispatch, queries, answers), windows, stores, info, pay;
// the work behind them is its collaborators': SenderCheck (who may run what),
// WindowCloser, PageStores, and the host view (PageHost) and payment routes
// (PagePayment) it is given.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "kelo/KeloSdkDelegate.h"
#include "platform/transition.h"
#include "platform/web_view.h"
#include "sdk/bridge/PageHost.h"
#include "sdk/bridge/PagePayment.h"
#include "sdk/bridge/SenderCheck.h"
#include "sdk/bridge/WindowCloser.h"

namespace kelo {

using QueryDictionary = std::map<std::string, std::string>;

class KeloWebView : public platform::WebView,
                    public platform::WebViewDelegate,
                    public platform::TransitionDelegate {
 public:
  using ResultOperation = void (KeloWebView::*)(const std::string&);

  // Creation: tags 1 ("login") and 2 ("register") register on the host view.
  // It works with its host view's services (without a host view, a set of its own).
  static std::shared_ptr<KeloWebView> initWithFrame(platform::Rect frame, const std::string& viewName,
                                                    const std::shared_ptr<PageHost>& parentView);
  explicit KeloWebView(platform::Rect frame);

  // --- protocol ---
  bool webViewShouldStartLoad(platform::WebView& webView, const platform::URLRequest& request,
                              platform::NavigationType type) override;
  void newKeloProtocol(const platform::URLRequest& request, platform::WebView& sender);
  // The page channel: the text is COMMAND?QUERY#CALLBACK, run as the bridge URL
  // kelo://TEXT with the same sender rules and answers.
  void webViewDidReceiveMessage(platform::WebView& webView, const std::string& message,
                                const platform::NavigationSource& sender) override;
  static QueryDictionary dictionaryFromQuery(const std::optional<std::string>& query);
  // Evaluate in this window's page (commands are answered in the document
  // that sent them, by the dispatch).
  void callJS(const std::string& callback, const std::optional<std::string>& value);
  void callJS(const std::string& script);
  void webViewRunJavaScriptAlert(platform::WebView& webView, const std::string& message) override;
  void webViewDidFinishLoad(platform::WebView& webView) override;
  void webViewDidFailLoad(platform::WebView& webView, const platform::Error& error) override;
  // Documents path of a URL's resource specifier; nothing when it leaves Documents.
  static std::optional<std::string> resolvePagePath(const std::string& resourceSpecifier);

  // --- windows and callbacks ---
  void parseOpenSDKWindow(const std::optional<std::string>& query);
  void opensdkwindow(const std::optional<std::string>& name, const std::string& url);
  void closeByChangePage();
  void closeWindow();
  void animationDidStop(const platform::Transition& transition, bool finished) override;
  void keloWebViewCallBack(const std::optional<std::string>& query);
  void removeCache(const std::optional<std::string>& query);
  void parseDownFile(const std::optional<std::string>& query);
  std::shared_ptr<platform::View> getUIViewByTag(int tag);
  std::shared_ptr<KeloWebView> getUIViewByStringTag(const std::string& tag);

  // --- stores ---
  void parseSaveKeyValueToApp(const std::optional<std::string>& query);
  void parseSaveKeyValueToGlobal(const std::optional<std::string>& query);
  void parseSaveKeyValue(const std::optional<std::string>& query);
  void parseGetValue(const std::optional<std::string>& query, const std::string& jscallback);
  void saveKVPairs(const std::string& name, const std::optional<std::string>& value);
  std::optional<std::string> getValueByKey(const std::string& name);
  void deleteKeyChain(const std::string& name);

  // --- device and app info ---
  nlohmann::json getSDKDataJson();
  std::optional<std::string> getDESdataJson();
  std::optional<nlohmann::json> getAppInfo();
  std::optional<nlohmann::json> getGlobalInfo();
  std::string getSDKAllInfo(const std::optional<std::string>& callback);
  std::string getIDFA();

  // --- pay ---
  std::string getOrderInfo(const std::optional<std::string>& callback);
  void doPay(const std::optional<std::string>& query);
  void openPayWebView(const std::string& url);
  void closePayWebView();
  void closeWebView();
  void doAliPay(const std::optional<std::string>& query);
  std::optional<std::string> doRsa(const std::string& orderString);
  void paymentResult(const std::string& resultString);
  void startUnionPay(const std::optional<std::string>& tn);
  // The payment server refused the order again: it has been paid.
  void payAlreadyPaid(const std::optional<std::string>& channel);

  // --- properties ---
  std::shared_ptr<PageHost> parentView() const { return parent_.lock(); }
  void setParentView(std::weak_ptr<PageHost> parent) { parent_ = std::move(parent); }
  // The payment routes, taken from the host view at creation.
  const std::shared_ptr<PagePayment>& payment() const { return payment_; }
  const PageServices& services() const { return services_; }
  void setPayment(std::shared_ptr<PagePayment> payment) { payment_ = std::move(payment); }
  const std::string& showTag() const { return showTag_; }
  // The game's screen this window shows, told to the game once its page is
  // found; nothing for other windows.
  std::optional<KeloScreen> screen() const { return screen_; }
  void setScreen(std::optional<KeloScreen> screen) { screen_ = screen; }
  ResultOperation result() const { return result_; }
  void setResult(ResultOperation op) { result_ = op; }
  std::shared_ptr<KeloWebView> self();

 private:
  void runBridgeRequest(const std::string& url, platform::WebView& sender, const platform::NavigationSource& source);
  void runBridgeRequest(const platform::URL& url, platform::WebView& sender, const platform::NavigationSource& source);
  SenderCheck senders_;  // the last installed sender is remembered per web view
  WindowCloser closer_;  // the close transitions this web view is the delegate of
  std::weak_ptr<PageHost> parent_;
  std::shared_ptr<PagePayment> payment_;
  PageServices services_;
  std::string showTag_;
  std::optional<KeloScreen> screen_;
  ResultOperation result_ = nullptr;
};

}  // namespace kelo
