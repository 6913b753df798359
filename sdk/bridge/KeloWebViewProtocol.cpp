// The bridge's URL protocol: creation, the navigation decision, cache://
// resolution, command dispatch with the sender check, query splitting, answers
// to the page, JavaScript alerts and the load-finish slide-in.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/alert_view.h"
#include "platform/app_environment.h"
#include "platform/bundle.h"
#include "platform/log.h"
#include "platform/url.h"
#include "sdk/bridge/BridgeCommands.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/bridge/PagePath.h"
#include "sdk/bridge/WindowTags.h"
#include "sdk/bridge/WindowTransitions.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/host/PackageTrust.h"
#include "sdk/util/PercentCodec.h"
#include "sdk/env/SdkEnvironment.h"

namespace kelo {

namespace fs = std::filesystem;

namespace {

bool isSpaceOrNewline(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// "scheme://host[:port]" in lower case without the scheme's default port; ""
// when the text names no origin.
std::string normalizedOrigin(const std::string& text) {
  auto url = platform::URL::parse(text);
  if (!url) return {};
  std::string scheme = lowercase(url->scheme());
  if (scheme == "file") return "file://";
  if (!url->host() || url->host()->empty()) return {};
  std::string host = lowercase(*url->host());
  // The authority as written, so that a port is kept.
  const std::string& rest = url->resourceSpecifier();
  std::string authority = rest.size() > 2 && rest.compare(0, 2, "//") == 0 ? rest.substr(2) : rest;
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  std::string port;
  if (auto colon = authority.rfind(':'); colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    port = authority.substr(colon + 1);
  }
  if ((scheme == "https" && port == "443") || (scheme == "http" && port == "80")) port.clear();
  return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

// Whether path lies inside directory (lexically, after removing "." and "..").
bool isInside(const std::string& path, const std::string& directory) {
  fs::path p = fs::path(path).lexically_normal();
  fs::path d = fs::path(directory).lexically_normal();
  auto rel = p.lexically_relative(d);
  if (rel.empty()) return false;
  auto first = *rel.begin();
  return first != ".." && first != ".";
}

// A callback name a page outside the installed packages may use: a plain,
// possibly dotted, JavaScript identifier. Anything else would be a script.
bool isPlainFunctionName(const std::string& name) {
  if (name.empty()) return false;
  bool atStart = true;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '.') {
      if (atStart) return false;
      atStart = true;
      continue;
    }
    bool letter = std::isalpha(u) || c == '_' || c == '$';
    if (!letter && !(std::isdigit(u) && !atStart)) return false;
    atStart = false;
  }
  return !atStart;
}

// A page installed from the packages (or the bundle's test page), asking from
// a frame that shows such a file with the file origin: nothing opaque, no
// frame the engine could not tell apart. The app's own loads count too.
bool isInstalledPage(const platform::NavigationSource& source) {
  if (source.fromApp) return true;
  if (source.frameOrigin != "file://") return false;
  auto url = platform::URL::parse(source.frameURL);
  if (!url || !url->isFileURL()) return false;
  auto path = url->filePath();
  if (!path) return false;
  // Lexical: Documents itself need not be looked at (nor made) for this.
  if (isInside(*path, platform::appEnvironment().dataDir + "/Documents")) return true;
  auto testPage = platform::Bundle::main().pathForResource("test", "html");
  return testPage && fs::path(*path).lexically_normal() == fs::path(*testPage).lexically_normal();
}

std::string describeOrigin(const platform::NavigationSource& source) {
  if (source.frameOrigin.empty()) return "an unknown origin";
  if (source.frameOrigin == "null") return "an opaque origin";
  return source.frameOrigin;
}

std::vector<std::string> allowedOrigins() {
  std::vector<std::string> origins;
  for (const auto& origin : sdkEnvironment().settings().bridgeAllowedOrigins) {
    std::string normalized = normalizedOrigin(origin);
    if (!normalized.empty() && normalized != "file://") origins.push_back(normalized);
  }
  if (sdkEnvironment().settings().bridgeAllowedOrigins.empty()) {
    std::string api = normalizedOrigin(sdkEnvironment().settings().apiBaseUrl);
    if (!api.empty() && api != "file://") origins.push_back(api);
  }
  return origins;
}

}  // namespace

// --- creation ---

KeloWebView::KeloWebView(platform::Rect frame) : platform::WebView(frame) {}

std::shared_ptr<KeloWebView> KeloWebView::initWithFrame(platform::Rect frame, const std::string& viewName,
                                                        const std::shared_ptr<KeloSDKView>& parentView) {
  auto view = std::make_shared<KeloWebView>(frame);
  view->setParentView(parentView);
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
  // Refused as the engine would read it: "\" as "/", escapes decoded, a NUL
  // ending the path ("x\0" would name Documents itself).
  if (pagePathMayEscape(resourceSpecifier)) return std::nullopt;
  std::string path = platform::documentsDirectory();
  std::size_t i = 0;
  while (i <= resourceSpecifier.size()) {
    std::size_t end = i;
    while (end < resourceSpecifier.size() && !isPagePathSeparator(resourceSpecifier[end])) ++end;
    std::string component = resourceSpecifier.substr(i, end - i);
    i = end + 1;
    if (!component.empty()) path += "/" + component;
  }
  return path;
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
  if (!isInstalledPage(source)) {
    platform::NSLog("kelo bridge: refused cache:// navigation from " + describeOrigin(source));
    return false;
  }

  auto path = resolvePagePath(url->resourceSpecifier());
  if (!path) return false;
  // A package whose files changed since it was signed is not opened.
  const std::string package = url->host().value_or("");
  auto trust = PackageTrust::checkInstalled(package);
  if (trust == InstalledPackageCheck::Reinstall) KeloSDKView::deleteFile(package);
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
    return false;
  }
  // No package name, nothing to download.
  if (package.empty()) return false;
  auto keep = self();
  auto parent = parentView();
  if (parent) KeloSDKView::downloadZipWithFileName(package, parent, {request.url, showTag()});
  removeFromSuperview();
  return false;
}

// --- dispatch ---

namespace {
// Pages of other origins (the pay web view's cashier) may only run the
// commands the table marks, and only from an allowed origin.
bool foreignSenderMayRun(const BridgeCommand* command, const platform::NavigationSource& source) {
  if (!command || !command->foreignMayRun) return false;
  std::string origin = normalizedOrigin(source.frameOrigin);
  if (origin.empty() || origin == "file://") return false;
  auto origins = allowedOrigins();
  return std::find(origins.begin(), origins.end(), origin) != origins.end();
}
}  // namespace

void KeloWebView::newKeloProtocol(const platform::URLRequest& request, platform::WebView& sender) {
  runBridgeRequest(request.url, sender, sender.navigationSource());
}

void KeloWebView::webViewDidReceiveMessage(platform::WebView& webView, const std::string& message,
                                           const platform::NavigationSource& sender) {
  runBridgeRequest("kelo://" + message, webView, sender);
}

bool KeloWebView::isInstalledSender(const platform::NavigationSource& source) {
  // A page sends from the same document again and again: its last answer is kept.
  std::string key = source.frameOrigin + " " + platform::appEnvironment().dataDir + " " + source.frameURL;
  if (!source.fromApp && key == installedSender_) return true;
  if (!isInstalledPage(source)) return false;
  if (!source.fromApp) installedSender_ = std::move(key);
  return true;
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
  const bool installed = isInstalledSender(source);
  if (!installed && !foreignSenderMayRun(entry, source)) {
    platform::NSLog("kelo bridge: refused command " + command + " from " + describeOrigin(source));
    return;
  }
  BridgeCall call{url.query(), std::nullopt};
  if (url.fragment()) call.callback = percentDecode(*url.fragment());
  // Outside pages may name a function to answer, never a script.
  if (call.callback && !installed && !isPlainFunctionName(*call.callback)) call.callback.reset();

  std::optional<std::string> answer;
  if (entry) answer = entry->run(*this, call);
  if ((entry && entry->answer == BridgeAnswer::None) || !call.callback || call.callback->empty()) return;
  if (installed) {
    callJS(*call.callback, answer);
    return;
  }
  // An outside page hears its answer in its own window only, while that
  // window is still stacked, and only when it is that window's page: never in
  // an SDK page below it or around it.
  auto parent = parentView();
  if (parent && source.mainFrame && sender.superview() == parent.get())
    sender.evaluateJavaScript(*call.callback + "(" + answer.value_or("null") + ");");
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

void KeloWebView::callJS(const std::string& script) {
  auto parent = parentView();
  if (!parent) return;
  auto top = std::dynamic_pointer_cast<platform::WebView>(parent->topmostWindow());
  if (top) top->evaluateJavaScript(script);
}

void KeloWebView::webViewRunJavaScriptAlert(platform::WebView& /*webView*/, const std::string& message) {
  platform::AlertView::create(std::nullopt, message, {}, std::string("OK"))->show();
}

void KeloWebView::webViewDidFinishLoad(platform::WebView& webView) {
  if (webView.tag() != kPayWebViewTag)
    layer().addAnimation(makeSlideInTransition(std::static_pointer_cast<platform::TransitionDelegate>(self())));
  setHidden(false);
}

void KeloWebView::webViewDidFailLoad(platform::WebView& /*webView*/, const platform::Error& /*error*/) {}

}  // namespace kelo
