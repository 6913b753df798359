#pragma once
// A web view (UIWebView): loads requests, evaluates scripts, and asks its
// delegate about every navigation, load end, load failure and JavaScript alert.
#include <memory>
#include <optional>
#include <string>

#include "platform/url.h"
#include "platform/view.h"

namespace platform {

class WebView;

enum class NavigationType { LinkClicked = 0, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

// Where a navigation comes from, as far as the engine can tell.
struct NavigationSource {
  std::string frameOrigin;  // "scheme://host[:port]" of the requesting frame, "file://" or "" when unknown
  bool mainFrame = true;
};

class WebViewDelegate {
 public:
  virtual ~WebViewDelegate() = default;
  // Answers whether the load may go on (yes: load, no: refuse).
  virtual bool webViewShouldStartLoad(WebView& webView, const URLRequest& request, NavigationType type) { return true; }
  virtual void webViewDidFinishLoad(WebView& webView) {}
  virtual void webViewDidFailLoad(WebView& webView, const Error& error) {}
  // A page's alert(); the page does not wait for the answer.
  virtual void webViewRunJavaScriptAlert(WebView& webView, const std::string& message) {}
};

class WebViewPeer : public ViewPeer {
 public:
  virtual void load(const URLRequest& request) = 0;
  virtual void evaluateJavaScript(const std::string& script) = 0;
  // Origin of the frame that asked for the navigation now being decided.
  virtual NavigationSource currentNavigationSource() const { return {}; }
  // The URL of the document shown, when known.
  virtual std::string currentURL() const { return {}; }
};

class WebView : public View {
 public:
  explicit WebView(Rect frame = {});
  void loadRequest(const URLRequest& request);
  // stringByEvaluatingJavaScriptFromString:; the result is not returned.
  void evaluateJavaScript(const std::string& script);
  void setDelegate(std::weak_ptr<WebViewDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<WebViewDelegate> delegate() const { return delegate_.lock(); }
  void setBounces(bool bounces) { bounces_ = bounces; }
  bool bounces() const { return bounces_; }
  // Where the navigation being decided comes from (valid inside webViewShouldStartLoad).
  NavigationSource navigationSource() const;
  std::string currentURL() const;

  // Called by the peer.
  bool decideNavigation(const URLRequest& request, NavigationType type);
  void notifyFinished();
  void notifyFailed(const Error& error);
  void notifyAlert(const std::string& message);

 private:
  WebViewPeer* webPeer() const;
  std::weak_ptr<WebViewDelegate> delegate_;
  bool bounces_ = true;
};

}  // namespace platform
