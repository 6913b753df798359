// Window commands (open, close by change of page, close the SDK), the end of
// the close transitions, page events forwarded to the game's delegate, and the
// removal of installed page directories.
#include <filesystem>

#include "platform/app_environment.h"
#include "platform/application.h"
#include "platform/url.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/facade/KeloSDK.h"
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
      if (!reparsed->isFileURL() || !filePath || !staysInside(*filePath, platform::documentsDirectory())) return;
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
  auto transition = std::make_shared<platform::Transition>();
  transition->delegate = std::static_pointer_cast<platform::TransitionDelegate>(self());
  transition->duration = 0.3;
  transition->type = platform::kTransitionPush;
  transition->subtype = platform::kTransitionFromLeft;
  transition->setValue(marker, "animOut");
  return transition;
}

void KeloWebView::closeByChangePage() {
  layer().addAnimation(makeCloseTransition("closeByChangePage"));
  setHidden(true);
}

void KeloWebView::closeWindow() {
  auto transition = makeCloseTransition("closeWindow");
  auto parent = parentView();
  if (!parent) return;
  if (tag() == 2) {
    if (auto login = parent->loginView(); login && login->superview() == parent.get()) login->removeFromSuperview();
  }
  auto top = std::dynamic_pointer_cast<KeloWebView>(parent->topmostWindow());
  if (!top) return;  // the pay web view (or nothing) on top: nothing closes
  top->layer().addAnimation(transition);
  top->setHidden(true);
}

void KeloWebView::animationDidStop(const platform::Transition& transition, bool finished) {
  auto marker = transition.valueForKey("animOut");
  if (!marker || (*marker != "closeByChangePage" && *marker != "closeWindow")) return;
  auto keep = self();
  auto parent = parentView();
  if (!parent) return;
  if (auto top = std::dynamic_pointer_cast<KeloWebView>(parent->topmostWindow())) top->removeFromSuperview();
  if (*marker == "closeWindow") parent->removeFromSuperview();
}

// --- page events ---

void KeloWebView::keloWebViewCallBack(const std::optional<std::string>& query) {
  QueryDictionary dictionary;
  if (query) {
    if (auto decoded = percentDecode(*query)) dictionary = dictionaryFromQuery(decoded);
  }
  auto key = value(dictionary, "key");
  if (!key) return;
  auto delegate = KeloSDK::getInstance().delegate();
  if (!delegate) return;

  if (*key == "login") {
    KeloNotification notification;
    notification.name = "userInfo";
    if (auto text = value(dictionary, "value")) notification.object = parseJson(*text);
    delegate->loginCallback(notification);
  } else if (*key == "logincancel") {
    if (auto* receiver = dynamic_cast<KeloCloseLoginViewCallback*>(delegate.get())) receiver->closeLoginViewCallback();
  } else if (*key == "epaycancel") {
    if (auto* receiver = dynamic_cast<KeloClosePayViewCallback*>(delegate.get())) receiver->closePayViewCallback();
  } else if (*key == "centercancel") {
    if (auto* receiver = dynamic_cast<KeloCloseUserCenterCallback*>(delegate.get())) {
      receiver->closeUserCenterCallback();
    }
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
  if (auto url = value(dictionaryFromQuery(query), "downurl")) platform::Application::shared().openURL(*url);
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
