// Window commands (open, close by change of page, close the SDK), the end of
// the close transitions, page events forwarded to the game's delegate, and the
// removal of installed page directories.
#include <filesystem>

#include "platform/app_environment.h"
#include "platform/application.h"
#include "platform/url.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/bridge/PagePath.h"
#include "sdk/bridge/WindowTags.h"
#include "sdk/bridge/WindowTransitions.h"
#include "sdk/env/SdkEnvironment.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/util/JsonText.h"
#include "sdk/util/PercentCodec.h"

namespace kelo {

namespace fs = std::filesystem;

namespace {

bool staysInside(const std::string& path, const std::string& directory) {
  fs::path rel = fs::path(path).lexically_normal().lexically_relative(fs::path(directory).lexically_normal());
  if (rel.empty()) return false;
  auto first = *rel.begin();
  return first != ".." && first != ".";
}

std::optional<std::string> value(const QueryDictionary& dictionary, const std::string& key) {
  auto it = dictionary.find(key);
  if (it == dictionary.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// --- opening ---

void KeloWebView::parseOpenSDKWindow(const std::optional<std::string>& query) {
  QueryDictionary dictionary = dictionaryFromQuery(query);
  auto name = value(dictionary, "name");
  auto raw = value(dictionary, "url");
  if (!raw) return;
  auto url = percentDecode(*raw);
  if (!url || url->empty()) return;
  opensdkwindow(name, *url);
}

void KeloWebView::opensdkwindow(const std::optional<std::string>& name, const std::string& url) {
  auto parent = parentView();
  if (!parent) return;
  // Only the resource specifier names the page; a text without a scheme is one whole.
  auto parsed = platform::URL::parse(url);
  auto path = resolvePagePath(parsed ? parsed->resourceSpecifier() : url);
  if (!path) return;

  // The file URL is decoded once more, so an escape that came encoded twice
  // reaches the file name decoded. What that names must still lie in Documents.
  std::optional<std::string> pageURL;
  if (auto decoded = percentDecode(platform::URL::fileURLWithPath(*path).absoluteString())) {
    if (auto reparsed = platform::URL::parse(*decoded)) {
      auto filePath = reparsed->filePath();
      if (!reparsed->isFileURL() || !filePath || pagePathMayEscape(*decoded) ||
          !staysInside(*filePath, platform::documentsDirectory()))
        return;
      pageURL = reparsed->absoluteString();
    }
  }

  platform::Rect frame{0, 0, parent->frame().width, parent->frame().height};
  auto window = KeloWebView::initWithFrame(frame, name.value_or(""), parent);
  parent->addSubview(window);
  if (pageURL) {
    platform::URLRequest request;
    request.url = *pageURL;
    window->loadRequest(request);
  }
}

// --- closing ---

std::shared_ptr<platform::Transition> KeloWebView::makeCloseTransition(const std::string& marker) {
  return makeSlideOutTransition(std::static_pointer_cast<platform::TransitionDelegate>(self()), marker);
}

void KeloWebView::hideWithCloseTransition(const std::shared_ptr<platform::View>& window, const std::string& marker) {
  auto transition = makeCloseTransition(marker);
  closing_.emplace_back(transition, window);
  window->layer().addAnimation(transition);
  window->setHidden(true);
}

void KeloWebView::closeByChangePage() { hideWithCloseTransition(self(), "closeByChangePage"); }

void KeloWebView::closeWindow() {
  auto parent = parentView();
  if (!parent) return;
  if (tag() == kRegisterWindowTag) {
    if (auto login = parent->loginView(); login && login->superview() == parent.get()) login->removeFromSuperview();
  }
  // The window the player sees on top: a page still loading (a show call
  // made from a cancel callback) or one already closing is not on screen.
  std::shared_ptr<platform::View> shown;
  for (auto it = parent->subviews().rbegin(); it != parent->subviews().rend() && !shown; ++it)
    if (!(*it)->isHidden()) shown = *it;
  auto top = std::dynamic_pointer_cast<KeloWebView>(shown);
  if (!top) return;  // the pay web view (or nothing) on top: nothing closes
  hideWithCloseTransition(top, "closeWindow");
}

// The end of a close transition removes the window it hid (not whatever is on
// top by then). "closeWindow" then takes the SDK off the screen, unless a page
// was stacked above the hidden window (a show call made from a cancel callback
// or during the transition): that page stays on screen.
void KeloWebView::animationDidStop(const platform::Transition& transition, bool /*finished*/) {
  auto marker = transition.valueForKey("animOut");
  if (!marker || (*marker != "closeByChangePage" && *marker != "closeWindow")) return;
  auto keep = self();
  std::shared_ptr<platform::View> hidden;
  for (auto it = closing_.begin(); it != closing_.end();) {
    auto running = it->first.lock();
    if (running.get() == &transition) hidden = it->second.lock();
    if (!running || running.get() == &transition) it = closing_.erase(it);
    else ++it;
  }
  auto parent = parentView();
  if (!parent) return;
  bool pageAbove = false;
  if (hidden && hidden->superview() == parent.get()) {
    pageAbove = parent->subviews().back() != hidden;
    hidden->removeFromSuperview();
  }
  if (*marker == "closeWindow" && !pageAbove) {
    parent->removeFromSuperview();
    sdkEnvironment().events().hostViewMayHaveLeft();
  }
}

// --- page events ---

void KeloWebView::keloWebViewCallBack(const std::optional<std::string>& query) {
  QueryDictionary dictionary;
  if (query) {
    if (auto decoded = percentDecode(*query)) dictionary = dictionaryFromQuery(decoded);
  }
  auto key = value(dictionary, "key");
  if (!key) return;
  auto delegate = sdkEnvironment().events().gameDelegate();
  if (!delegate) return;

  if (*key == "login") {
    KeloNotification notification;
    notification.name = "userInfo";
    if (auto text = value(dictionary, "value"))
      if (auto object = parseJson(*text)) notification.objectJson = object->dump();
    delegate->loginCallback(notification);
  } else if (*key == "logincancel") {
    delegate->closeLoginViewCallback();
  } else if (*key == "epaycancel") {
    delegate->closePayViewCallback();
  } else if (*key == "centercancel") {
    delegate->closeUserCenterCallback();
  }
}

// --- installed pages ---

void KeloWebView::removeCache(const std::optional<std::string>& query) {
  auto name = value(dictionaryFromQuery(query), "name");
  if (!name || name->empty() || name->front() == '/') return;
  auto path = resolvePagePath(*name);
  std::string documents = platform::documentsDirectory();
  // Never Documents itself ("." or "./").
  if (!path || !staysInside(*path, documents)) return;
  std::error_code ec;
  fs::remove_all(*path, ec);
}

void KeloWebView::parseDownFile(const std::optional<std::string>& query) {
  if (auto url = value(dictionaryFromQuery(query), "downurl")) platform::Application::getInstance().openURL(*url);
}

std::shared_ptr<platform::View> KeloWebView::getUIViewByTag(int tag) {
  auto parent = parentView();
  if (!parent) return nullptr;
  for (const auto& view : parent->subviews()) {
    if (view && view->tag() == tag) return view;
  }
  return nullptr;
}

std::shared_ptr<KeloWebView> KeloWebView::getUIViewByStringTag(const std::string& tag) {
  auto parent = parentView();
  if (!parent) return nullptr;
  if (tag == "register") return parent->registerView();
  if (tag == "login") return parent->loginView();
  return nullptr;
}

}  // namespace kelo
