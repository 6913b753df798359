// The web view peer: a WebKitWebView whose navigations, load ends, failures,
// alerts and page-channel messages go to platform::WebView. The UI process is
// not told which frame asked for a navigation; the web process extension
// (extension/page_channel_extension.cpp) gives each frame a channel that names
// it and says whether the page has frames at all, and evaluates answers in the
// document that asked, only while its frame still shows it.
#include <dlfcn.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/gtk/gtk_internal.h"
#include "platform/log.h"
#include "platform/web_view.h"

namespace platform::gtkimpl {

namespace {

NavigationType navigationTypeOf(WebKitNavigationType type) {
  switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationType::LinkClicked;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationType::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationType::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationType::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationType::FormResubmitted;
    default: return NavigationType::Other;
  }
}

// The folders that may hold the web process extension, in the order they are
// tried: the one a game's bundle carries (kelo/web-extensions beside the
// executable, found from its real location) and lib/kelo/web-extensions beside
// the executable's bin/ folder; then the same beside the shared library holding
// this code, when it is one; last where it was installed.
std::vector<std::filesystem::path> extensionCandidates() {
  namespace fs = std::filesystem;
  std::vector<fs::path> candidates;
  auto besides = [&](const fs::path& file) {
    candidates.push_back(file.parent_path() / "kelo/web-extensions");
    candidates.push_back(file.parent_path().parent_path() / "lib/kelo/web-extensions");
  };
  std::error_code ec;
  const fs::path exe = fs::canonical("/proc/self/exe", ec);
  if (!ec) besides(exe);
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&extensionCandidates), &info) && info.dli_fname) {
    fs::path self = fs::canonical(info.dli_fname, ec);
    if (!ec && self != exe) besides(self);
  }
#ifdef KELO_WEB_EXTENSIONS_DIR
  candidates.emplace_back(KELO_WEB_EXTENSIONS_DIR);
#endif
  return candidates;
}

// The folder of the web process extension; empty when there is none.
std::string extensionsDirectory() {
  namespace fs = std::filesystem;
  for (const auto& dir : extensionCandidates()) {
    std::error_code ec;
    if (fs::is_regular_file(dir / "libkelo_page_channel.so", ec)) return dir.string();
  }
  return {};
}

// Where the extension is and, when it cannot be used, why not. Looked for once:
// WebKit reads the folder only before its first web process starts.
struct ExtensionLookup {
  std::string directory;
  std::string problem;
};

ExtensionLookup findExtension() {
  std::string dir = extensionsDirectory();
  if (dir.empty()) {
    std::string installed;
#ifdef KELO_WEB_EXTENSIONS_DIR
    installed = std::string(", nor in ") + KELO_WEB_EXTENSIONS_DIR;
#endif
    return {{}, "the page channel extension (libkelo_page_channel.so) was not found in kelo/web-extensions "
                "or lib/kelo/web-extensions beside the program or the SDK's library" + installed};
  }
  // Loaded here only to prove it loads: nothing in it runs before WebKit calls it.
  std::string path = dir + "/libkelo_page_channel.so";
  void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!module) {
    const char* why = dlerror();
    return {{}, "the page channel extension " + path + " cannot be loaded: " + (why ? why : "unknown error")};
  }
  bool entry = dlsym(module, "webkit_web_process_extension_initialize") != nullptr;
  dlclose(module);
  if (!entry) return {{}, "the page channel extension " + path + " is not a web process extension"};
  return {dir, {}};
}

const ExtensionLookup& extensionLookup() {
  static const ExtensionLookup lookup = findExtension();
  return lookup;
}

}  // namespace

// Before the first web process starts: WebKit reads the folder (and lets its
// sandbox see it) only then.
void loadExtensionsOnce() {
  static bool done = [] {
    const ExtensionLookup& lookup = extensionLookup();
    if (!lookup.problem.empty()) {
      logLine(LogLevel::Error, "web view: " + lookup.problem);
      return true;
    }
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_add_path_to_sandbox(context, lookup.directory.c_str(), TRUE);
    webkit_web_context_set_web_process_extensions_directory(context, lookup.directory.c_str());
    return true;
  }();
  (void)done;
}

namespace {

// What the extension has said about the frames of the page shown.
enum class PageFrames { Unknown, Frameless, Framed };

std::string variantText(GVariant* parameters, gsize index) {
  GVariant* child = g_variant_get_child_value(parameters, index);
  std::string text = g_variant_get_string(child, nullptr);
  g_variant_unref(child);
  return text;
}

bool variantFlag(GVariant* parameters, gsize index) {
  GVariant* child = g_variant_get_child_value(parameters, index);
  bool flag = g_variant_get_boolean(child);
  g_variant_unref(child);
  return flag;
}

std::uint64_t variantNumber(GVariant* parameters, gsize index) {
  GVariant* child = g_variant_get_child_value(parameters, index);
  std::uint64_t number = g_variant_get_uint64(child);
  g_variant_unref(child);
  return number;
}

class WebPeer : public HookedPeer<WebViewPeer> {
 public:
  explicit WebPeer(View& view) : HookedPeer(view) {
    GtkWidget* widget = newWebViewWidget();
    webView_ = WEBKIT_WEB_VIEW(widget);
    // Subviews (a close button) float over the page.
    GtkWidget* subviewBox = nullptr;
    GtkWidget* overlay = newOverlayWithViewBox(widget, &subviewBox);
    setWidget(overlay, subviewBox);
    restrictWebContent(widget);
    applyBackground();
    g_signal_connect(widget, "decide-policy", G_CALLBACK(&WebPeer::onDecidePolicy), this);
    g_signal_connect(widget, "load-changed", G_CALLBACK(&WebPeer::onLoadChanged), this);
    g_signal_connect(widget, "load-failed", G_CALLBACK(&WebPeer::onLoadFailed), this);
    g_signal_connect(widget, "script-dialog", G_CALLBACK(&WebPeer::onScriptDialog), this);
    g_signal_connect(widget, "user-message-received", G_CALLBACK(&WebPeer::onUserMessage), this);
    g_signal_connect(widget, "load-failed-with-tls-errors", G_CALLBACK(onLoadFailedWithTlsErrors), nullptr);
  }

  ~WebPeer() override {
    *alive_ = false;
    g_signal_handlers_disconnect_by_data(webView_, this);
    webkit_web_view_stop_loading(webView_);
  }

  void load(const URLRequest& request) override {
    WebKitURIRequest* uriRequest = webkit_uri_request_new(request.url.c_str());
    // Recognised in decide-policy as the app's own load (as WebKit spells it).
    appLoads_.push_back(webkit_uri_request_get_uri(uriRequest));
    if (appLoads_.size() > 8) appLoads_.pop_front();
    webkit_web_view_load_request(webView_, uriRequest);
    g_object_unref(uriRequest);
  }

  void evaluateJavaScript(const std::string& script) override {
    // No callback: the result is not wanted, and WebKit then builds no value for it.
    webkit_web_view_evaluate_javascript(webView_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  // The extension evaluates it in the frame's own document, if the frame still shows it.
  void evaluateJavaScriptIn(const std::string& script, const NavigationSource& document) override {
    GVariant* parameters = g_variant_new("(tts)", static_cast<guint64>(document.frameId),
                                         static_cast<guint64>(document.document), script.c_str());
    webkit_web_view_send_message_to_page(webView_, webkit_user_message_new("page-channel.evaluate", parameters),
                                         nullptr, nullptr, nullptr);
  }

  NavigationSource currentNavigationSource() const override { return source_; }

  std::string currentURL() const override {
    const char* uri = webkit_web_view_get_uri(webView_);
    return uri ? uri : "";
  }

 protected:
  void syncAppearance() override { applyBackground(); }

 private:
  WebView* web() const { return static_cast<WebView*>(&view()); }

  void applyBackground() {
    Color color = view().backgroundColor();
    GdkRGBA rgba{static_cast<float>(color.red), static_cast<float>(color.green), static_cast<float>(color.blue),
                 static_cast<float>(color.alpha)};
    webkit_web_view_set_background_color(webView_, &rgba);
  }

  // The frame that asked, as far as can be told: the app for its own loads;
  // the main frame while the extension vouches that the page has no other
  // frame; nobody otherwise (a redirect comes from a server).
  NavigationSource sourceOf(WebKitNavigationAction* action, const std::string& url) {
    if (webkit_navigation_action_is_redirect(action)) return {"", false, "", false};
    for (auto it = appLoads_.begin(); it != appLoads_.end(); ++it) {
      if (*it != url) continue;
      appLoads_.erase(it);
      NavigationSource app;
      app.fromApp = true;
      return app;
    }
    if (frames_ != PageFrames::Frameless) return {"", false, "", false};
    return {mainOrigin_, true, committedURI_, false, mainFrameId_, mainDocument_};
  }

  static gboolean onDecidePolicy(WebKitWebView* webView, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* self = static_cast<WebPeer*>(data);
    ObjectGuard keepView(webView);
    ObjectGuard keepDecision(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* uriRequest = webkit_navigation_action_get_request(action);
    URLRequest request;
    request.url = webkit_uri_request_get_uri(uriRequest) ? webkit_uri_request_get_uri(uriRequest) : "";
    if (const char* method = webkit_uri_request_get_http_method(uriRequest)) request.method = method;
    bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;

    // A new-window request the delegate allowed opens in this view; its second
    // decision was already made.
    if (!newWindow && !self->allowedNext_.empty() && self->allowedNext_ == request.url) {
      self->allowedNext_.clear();
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    self->allowedNext_.clear();
    self->source_ = self->sourceOf(action, request.url);
    std::shared_ptr<bool> alive = self->alive_;
    // The delegate may load other pages into this view or even destroy it.
    bool allow = self->web()->decideNavigation(
        request, navigationTypeOf(webkit_navigation_action_get_navigation_type(action)));
    if (*alive) self->source_ = {};
    if (!allow) {
      webkit_policy_decision_ignore(decision);
    } else if (newWindow) {
      webkit_policy_decision_ignore(decision);
      if (*alive) {
        self->allowedNext_ = request.url;
        self->load(request);
      }
    } else {
      webkit_policy_decision_use(decision);
    }
    return TRUE;
  }

  static void onLoadChanged(WebKitWebView* webView, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebPeer*>(data);
    ObjectGuard keep(webView);
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        self->failed_ = false;
        break;
      case WEBKIT_LOAD_COMMITTED: {
        const char* uri = webkit_web_view_get_uri(webView);
        self->committedURI_ = uri ? uri : "";
        self->frames_ = PageFrames::Unknown;  // until the new document's word
        self->mainOrigin_.clear();
        self->mainFrameId_ = self->mainDocument_ = 0;
        break;
      }
      case WEBKIT_LOAD_FINISHED:
        if (self->failed_) {
          self->failed_ = false;
          break;
        }
        self->web()->notifyFinished();
        break;
      default:
        break;
    }
  }

  static gboolean onLoadFailed(WebKitWebView* webView, WebKitLoadEvent, const char*, GError* error, gpointer data) {
    auto* self = static_cast<WebPeer*>(data);
    ObjectGuard keep(webView);
    self->failed_ = true;
    // A load the delegate refused is not a failure of the page.
    if (error && g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
      return TRUE;
    Error failure;
    if (error) {
      failure.code = error->code;
      failure.localizedDescription = error->message ? error->message : "";
    }
    self->web()->notifyFailed(failure);
    return TRUE;  // no engine error page
  }

  static gboolean onScriptDialog(WebKitWebView* webView, WebKitScriptDialog* dialog, gpointer data) {
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
    auto* self = static_cast<WebPeer*>(data);
    ObjectGuard keep(webView);
    const char* message = webkit_script_dialog_get_message(dialog);
    self->web()->notifyAlert(message ? message : "");
    return TRUE;  // handled: the page goes on at once
  }

  static gboolean onUserMessage(WebKitWebView* webView, WebKitUserMessage* message, gpointer data) {
    auto* self = static_cast<WebPeer*>(data);
    ObjectGuard keep(webView);
    std::string name = webkit_user_message_get_name(message);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (name == "page-channel.message" && parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssbstt)"))) {
      NavigationSource sender{variantText(parameters, 3), variantFlag(parameters, 2), variantText(parameters, 1), false,
                              variantNumber(parameters, 4), variantNumber(parameters, 5)};
      self->web()->notifyMessage(variantText(parameters, 0), sender);
      return TRUE;
    }
    if (name == "page-channel.frames" && parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sbstt)"))) {
      if (variantFlag(parameters, 1)) {
        self->frames_ = PageFrames::Framed;
      } else if (self->frames_ == PageFrames::Unknown && variantText(parameters, 0) == self->committedURI_) {
        self->frames_ = PageFrames::Frameless;
        self->mainOrigin_ = variantText(parameters, 2);
        self->mainFrameId_ = variantNumber(parameters, 3);
        self->mainDocument_ = variantNumber(parameters, 4);
      }
      return TRUE;
    }
    return FALSE;
  }

  WebKitWebView* webView_ = nullptr;
  std::deque<std::string> appLoads_;
  PageFrames frames_ = PageFrames::Unknown;
  std::string mainOrigin_;
  std::uint64_t mainFrameId_ = 0, mainDocument_ = 0;  // the frameless main frame's document
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  NavigationSource source_{};
  std::string committedURI_;
  std::string allowedNext_;
  bool failed_ = false;
};

}  // namespace

std::string webContentProblem() { return extensionLookup().problem; }

std::unique_ptr<ViewPeer> makeWebViewPeer(View& view) { return std::make_unique<WebPeer>(view); }

}  // namespace platform::gtkimpl
