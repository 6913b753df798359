#pragma once
// A web view (UIWebView): loads requests, evaluates scripts, and asks its
// delegate about every navigation, load end, load failure and JavaScript alert.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/url.h"
#include "platform/view.h"

namespace platform {

class WebView;

enum class NavigationType { LinkClicked = 0, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

// Which frame of a page asked for a navigation or sent a message, as far as the
// engine can tell. Unknown fields are empty: a caller that cannot be told apart
// from other frames has neither origin nor URL.
struct NavigationSource {
  // "scheme://host[:port]" of the asking document, "file://" for a file page,
  // "null" for an opaque origin (data:, sandboxed), "" when unknown.
  std::string frameOrigin;
  bool mainFrame = true;
  std::string frameURL;  // URL of the asking document, "" when unknown
  bool fromApp = false;  // the app's own loadRequest, not a page
  // The asking document as the engine numbers it: its frame and which of that
  // frame's documents it is. Both 0 when the engine cannot name it; then
  // nothing can be evaluated back in it.
  std::uint64_t frameId = 0;
  std::uint64_t document = 0;
};

class WebViewDelegate {
 public:
  virtual ~WebViewDelegate() = default;
  // Answers whether the load may go on (yes: load, no: refuse).
  virtual bool webViewShouldStartLoad(WebView& /*webView*/, const URLRequest& /*request*/, NavigationType /*type*/) { return true; }
  virtual void webViewDidFinishLoad(WebView& /*webView*/) {}
  virtual void webViewDidFailLoad(WebView& /*webView*/, const Error& /*error*/) {}
  // A page's alert(); the page does not wait for the answer.
  virtual void webViewRunJavaScriptAlert(WebView& /*webView*/, const std::string& /*message*/) {}
  // A text a frame sent over the page channel (window.nativeChannel.postMessage),
  // which navigates nothing; sender names that frame.
  virtual void webViewDidReceiveMessage(WebView& /*webView*/, const std::string& /*message*/, const NavigationSource& /*sender*/) {}
};

class WebViewPeer : public ViewPeer {
 public:
  virtual void load(const URLRequest& request) = 0;
  virtual void evaluateJavaScript(const std::string& script) = 0;
  // Evaluates the script in the frame `document` names, and only while that
  // frame still shows the document named; otherwise nowhere.
  virtual void evaluateJavaScriptIn(const std::string& /*script*/, const NavigationSource& /*document*/) {}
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
  // Evaluates the script in the document that sent a navigation or a message
  // (its source), in its own frame, only while that frame still shows it: a
  // document the frame has left, or one the engine could not name, gets
  // nothing.
  void evaluateJavaScript(const std::string& script, const NavigationSource& document);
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
  void notifyMessage(const std::string& message, const NavigationSource& sender);

 private:
  WebViewPeer* webPeer() const;
  std::weak_ptr<WebViewDelegate> delegate_;
  bool bounces_ = true;
};

}  // namespace platform
