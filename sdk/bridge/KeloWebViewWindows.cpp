// Window commands (open; closing is the WindowCloser's), page events
// forwarded to the game's delegate, and the removal of installed page
// directories.

#include "platform/app_environment.h"
#include "platform/application.h"
#include "platform/url.h"
#include "sdk/bridge/DocumentsRemoval.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/bridge/PagePath.h"
#include "sdk/util/JsonText.h"
#include "sdk/util/PercentCodec.h"

namespace kelo {


namespace {

// Keeps absent and empty apart: "name=" gives an empty string, a query with no such pair gives
// nothing.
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
  // Decoded only after the split, so the address may carry its own "&" and "=" in encoded form.
  // Undecodable or empty text opens no window.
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
      // The checks run on the reparsed URL because that is the one the window will load, not the
      // path resolved above. Failing one of them opens no window at all.
      if (!reparsed->isFileURL() || !filePath || pagePathMayEscape(*decoded) ||
          !pathIsInside(*filePath, platform::documentsDirectory()))
        return;
      pageURL = reparsed->absoluteString();
    }
  }

  // If the decoding or the reparsing failed, pageURL is still unset and the window opens without a
  // page to load.
  parent->openWindow(pageURL, name.value_or(""));
}

// --- closing ---

void KeloWebView::closeByChangePage() { closer_.closeByChangePage(*this); }

void KeloWebView::closeWindow() { closer_.closeWindow(*this); }

// The finished flag is dropped, so an interrupted transition reaches the closer just as a
// completed one does.
void KeloWebView::animationDidStop(const platform::Transition& transition, bool /*finished*/) {
  closer_.transitionDidStop(*this, transition);
}

// --- page events ---

void KeloWebView::keloWebViewCallBack(const std::optional<std::string>& query) {
  QueryDictionary dictionary;
  if (query) {
    // The query is decoded before it is split, so one encoded as a whole still yields its pairs:
    // "key%3Dlogincancel" becomes key "logincancel". If decoding fails the dictionary stays empty
    // and the missing key ends the call.
    if (auto decoded = percentDecode(*query)) dictionary = dictionaryFromQuery(decoded);
  }
  auto key = value(dictionary, "key");
  if (!key) return;
  auto delegate = services_.env().events().gameDelegate();
  if (!delegate) return;

  if (*key == "login") {
    KeloNotification notification;
    notification.name = "userInfo";
    // A value that is absent or not valid JSON leaves objectJson untouched; the game's login
    // callback runs all the same.
    if (auto text = value(dictionary, "value"))
      if (auto object = parseJson(*text)) notification.objectJson = object->dump();
    delegate->loginCallback(notification);
  } else if (*key == "logincancel") {
    delegate->closeLoginViewCallback();
  } else if (*key == "epaycancel") {
    delegate->closePayViewCallback();
  } else if (*key == "epayalreadypaid") {
    // Goes to the payment routes instead of the delegate; payAlreadyPaid turns a missing value
    // into an empty channel.
    payAlreadyPaid(value(dictionary, "value"));
  } else if (*key == "centercancel") {
    delegate->closeUserCenterCallback();
  }
}

// --- installed pages ---

void KeloWebView::removeCache(const std::optional<std::string>& query) {
  if (auto name = value(dictionaryFromQuery(query), "name")) removeFromDocuments(*name);
}

void KeloWebView::parseDownFile(const std::optional<std::string>& query) {
  if (auto url = value(dictionaryFromQuery(query), "downurl")) platform::Application::getInstance().openURL(*url);
}

std::shared_ptr<platform::View> KeloWebView::getUIViewByTag(int tag) {
  auto parent = parentView();
  if (!parent) return nullptr;
  // Looks at direct subviews only, from the bottom of the stack up, so of two windows with the
  // same tag the lower one is returned.
  for (const auto& view : parent->hostView().subviews()) {
    if (view && view->tag() == tag) return view;
  }
  return nullptr;
}

// Finds the views that initWithFrame registered with the host under these two names; other names
// give null, even if a window was opened with them.
std::shared_ptr<KeloWebView> KeloWebView::getUIViewByStringTag(const std::string& tag) {
  auto parent = parentView();
  if (!parent) return nullptr;
  if (tag == "register") return parent->registerView();
  if (tag == "login") return parent->loginView();
  return nullptr;
}

}  // namespace kelo
