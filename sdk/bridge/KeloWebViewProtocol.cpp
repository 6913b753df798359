// The bridge's URL protocol: creation, the navigation decision, cache://
// resolution, command dispatch (the sender check is SenderCheck's), query
// splitting, answers to the page, JavaScript alerts and the load-finish slide-in.
#include <filesystem>
#include <utility>

#include "platform/alert_view.h"
#include "platform/app_environment.h"
#include "platform/log.h"
#include "platform/url.h"
#include "sdk/bridge/BridgeCommands.h"
#include "sdk/bridge/DocumentsRemoval.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/bridge/PagePath.h"
#include "sdk/bridge/SenderCheck.h"
#include "sdk/bridge/WindowTags.h"
#include "sdk/bridge/WindowTransitions.h"
#include "sdk/util/PercentCodec.h"

namespace kelo {

namespace fs = std::filesystem;

namespace {

bool isSpaceOrNewline(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// --- creation ---

KeloWebView::KeloWebView(platform::Rect frame) : platform::WebView(frame) {}

std::shared_ptr<KeloWebView> KeloWebView::initWithFrame(platform::Rect frame, const std::string& viewName,
                                                        const std::shared_ptr<PageHost>& parentView) {
  auto view = std::make_shared<KeloWebView>(frame);
  view->setParentView(parentView);
  if (parentView) view->setPayment(parentView->payment());
  view->services_ = parentView ? parentView->services() : PageServices::fresh();
  view->setBackgroundColor(platform::Color::clear());
  view->setOpaque(false);
  view->setBounces(false);
  view->showTag_ = viewName;
  view->setDelegate(std::static_pointer_cast<platform::WebViewDelegate>(view));
  if (viewName == "login") {
    if (parentView) parentView->setLoginView(view);
    view->setTag(kLoginWindowTag);
  } else if (viewName == "register") {
    if (parentView) parentView->setRegisterView(view);
    view->setTag(kRegisterWindowTag);
  }
  view->setResult(&KeloWebView::paymentResult);
  return view;
}

std::shared_ptr<KeloWebView> KeloWebView::self() {
  return std::static_pointer_cast<KeloWebView>(weak_from_this().lock());
}

// --- navigation ---

std::optional<std::string> KeloWebView::resolvePagePath(const std::string& resourceSpecifier) {
  return documentsPagePath(resourceSpecifier);
}

bool KeloWebView::webViewShouldStartLoad(platform::WebView& webView, const platform::URLRequest& request,
                                         platform::NavigationType /*type*/) {
  auto url = platform::URL::parse(request.url);
  if (!url) return true;
  if (url->scheme() == "kelo") {
    runBridgeRequest(*url, webView, webView.navigationSource());
    return false;
  }
  if (url->scheme() != "cache") return true;
  platform::NavigationSource source = webView.navigationSource();
  if (!SenderCheck::isInstalledPage(source)) {
    platform::NSLog("kelo bridge: refused cache:// navigation from " + SenderCheck::describeOrigin(source));
    return false;
  }

  auto path = resolvePagePath(url->resourceSpecifier());
  if (!path) return false;
  // A package whose files changed since it was signed is not opened.
  const std::string package = url->host().value_or("");
  auto trust = services_.trust->checkInstalled(package, services_.settings().packagePublicKey);
  if (trust == InstalledPackageCheck::Reinstall) removeFromDocuments(package);
  if (trust == InstalledPackageCheck::Refuse) {
    auto keep = self();
    auto parent = parentView();
    removeFromSuperview();
    if (parent) parent->showPackageUnavailable();
    return false;
  }
  std::error_code ec;
  if (fs::exists(*path, ec)) {
    platform::URLRequest fileRequest;
    fileRequest.url = platform::URL::fileURLWithPath(*path).absoluteString();
    loadRequest(fileRequest);
    // The game's screen is on its way: told once, now its page is found.
    if (auto screen = std::exchange(screen_, std::nullopt)) services_.env().events().screenOnScreen(*screen);
    return false;
  }
  // No package name, nothing to download.
  if (package.empty()) return false;
  auto keep = self();
  auto parent = parentView();
  if (parent) parent->downloadPackage(package, {request.url, showTag(), screen_});
  removeFromSuperview();
  return false;
}

// --- dispatch ---


void KeloWebView::newKeloProtocol(const platform::URLRequest& request, platform::WebView& sender) {
  runBridgeRequest(request.url, sender, sender.navigationSource());
}

void KeloWebView::webViewDidReceiveMessage(platform::WebView& webView, const std::string& message,
                                           const platform::NavigationSource& sender) {
  runBridgeRequest("kelo://" + message, webView, sender);
}

void KeloWebView::runBridgeRequest(const std::string& text, platform::WebView& sender,
                                   const platform::NavigationSource& source) {
  if (auto url = platform::URL::parse(text)) runBridgeRequest(*url, sender, source);
}

void KeloWebView::runBridgeRequest(const platform::URL& url, platform::WebView& sender,
                                   const platform::NavigationSource& source) {
  auto keep = self();  // a handler may take this window off the stack
  auto keepSender = sender.weak_from_this().lock();
  const std::string command = url.host().value_or("");
  const BridgeCommand* entry = findBridgeCommand(command);
  const bool installed = senders_.isInstalledSender(source);
  if (!installed && !SenderCheck::foreignSenderMayRun(entry, source, services_.settings())) {
    platform::NSLog("kelo bridge: refused command " + command + " from " + SenderCheck::describeOrigin(source));
    return;
  }
  BridgeCall call{url.query(), std::nullopt};
  if (url.fragment()) call.callback = percentDecode(*url.fragment());
  // Outside pages may name a function to answer, never a script.
  if (call.callback && !installed && !SenderCheck::isPlainFunctionName(*call.callback)) call.callback.reset();

  std::optional<std::string> answer;
  if (entry) answer = entry->run(*this, call);
  if (!call.callback || call.callback->empty()) return;
  const bool script = entry && entry->answer == BridgeAnswer::Script;
  // The answer goes to the document that asked, in its own frame, while its
  // window is still stacked on this host view: never to another window (the
  // one on top may be a foreign cashier), another frame, or a document that
  // has replaced it. An outside page hears it in its main frame only.
  auto parent = parentView();
  if (!parent || sender.superview() != &parent->hostView()) return;
  if (!installed && !source.mainFrame) return;
  sender.evaluateJavaScript(script ? *call.callback : *call.callback + "(" + answer.value_or("null") + ");", source);
}

QueryDictionary KeloWebView::dictionaryFromQuery(const std::optional<std::string>& query) {
  QueryDictionary dictionary;
  if (!query) return dictionary;
  const std::string& text = *query;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && isSpaceOrNewline(text[pos])) ++pos;
    if (pos >= text.size()) break;
    std::size_t end = text.find('&', pos);
    if (end == std::string::npos) end = text.size();
    std::string pair = text.substr(pos, end - pos);
    pos = end;
    while (pos < text.size() && text[pos] == '&') ++pos;

    std::size_t eq = pair.find('=');
    if (eq == std::string::npos || pair.find('=', eq + 1) != std::string::npos) continue;
    dictionary[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  return dictionary;
}

// --- answers ---

void KeloWebView::callJS(const std::string& callback, const std::optional<std::string>& value) {
  callJS(callback + "(" + value.value_or("null") + ");");
}

// In this window's own page, never in whatever window is on top.
void KeloWebView::callJS(const std::string& script) { evaluateJavaScript(script); }

void KeloWebView::webViewRunJavaScriptAlert(platform::WebView& /*webView*/, const std::string& message) {
  platform::AlertView::create(std::nullopt, message, {}, std::string("OK"))->show();
}

void KeloWebView::webViewDidFinishLoad(platform::WebView& webView) {
  if (webView.tag() != kPayWebViewTag)
    layer().addAnimation(makeSlideInTransition(std::static_pointer_cast<platform::TransitionDelegate>(self())));
  setHidden(false);
  webView.takeFocus();  // the keys go to the page that came up
  if (auto parent = parentView()) parent->contentBecameVisible(*this);
}

void KeloWebView::webViewDidFailLoad(platform::WebView& /*webView*/, const platform::Error& /*error*/) {}

}  // namespace kelo
