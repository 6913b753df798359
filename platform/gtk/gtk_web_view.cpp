// The web view peer: a WebKitWebView whose navigations, load ends, failures and
// alerts go to platform::WebView.
#include <webkit/webkit.h>

#include <memory>

#include "platform/gtk/gtk_internal.h"
#include "platform/web_view.h"

namespace platform::gtkimpl {

namespace {

// "scheme://host[:port]", "file://" for file URLs, "" when unknown.
std::string originOf(const char* uri) {
  if (!uri || !*uri) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  std::string scheme = g_uri_get_scheme(parsed) ? g_uri_get_scheme(parsed) : "";
  for (char& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  std::string origin;
  if (scheme == "file") {
    origin = "file://";
  } else if (!scheme.empty()) {
    const char* host = g_uri_get_host(parsed);
    origin = scheme + "://" + (host ? host : "");
    if (g_uri_get_port(parsed) != -1) origin += ":" + std::to_string(g_uri_get_port(parsed));
  }
  g_uri_unref(parsed);
  return origin;
}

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

void onEvaluated(GObject* object, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
}

class WebPeer : public HookedPeer<WebViewPeer> {
 public:
  explicit WebPeer(View& view) : HookedPeer(view) {
    GtkWidget* widget = webkit_web_view_new();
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
    g_signal_connect(widget, "load-failed-with-tls-errors", G_CALLBACK(onLoadFailedWithTlsErrors), nullptr);
  }

  ~WebPeer() override {
    *alive_ = false;
    g_signal_handlers_disconnect_by_data(webView_, this);
    webkit_web_view_stop_loading(webView_);
  }

  void load(const URLRequest& request) override {
    WebKitURIRequest* uriRequest = webkit_uri_request_new(request.url.c_str());
    webkit_web_view_load_request(webView_, uriRequest);
    g_object_unref(uriRequest);
  }

  void evaluateJavaScript(const std::string& script) override {
    webkit_web_view_evaluate_javascript(webView_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, &onEvaluated, nullptr);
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

  // The frame that asked, as far as WebKit tells: its UI-process API names no
  // requesting frame, so this is the page committed in the main frame. A
  // redirect comes from a server, so its origin is unknown.
  NavigationSource sourceOf(WebKitNavigationAction* action) const {
    if (webkit_navigation_action_is_redirect(action)) return {"", true};
    return {originOf(committedURI_.empty() ? webkit_web_view_get_uri(webView_) : committedURI_.c_str()), true};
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
    self->source_ = self->sourceOf(action);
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

  WebKitWebView* webView_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  NavigationSource source_{};
  std::string committedURI_;
  std::string allowedNext_;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<ViewPeer> makeWebViewPeer(View& view) { return std::make_unique<WebPeer>(view); }

}  // namespace platform::gtkimpl
