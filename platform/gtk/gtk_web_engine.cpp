// The web engine starts with the first web view, not with the backend:
// WebKit's network and web processes cost tens of megabytes and a good part
// of a second, which a game that shows no screen yet should not pay. What the
// engine must know before its first page (the URI schemes it leaves to the
// app, the page channel extension, certificates the app trusts) is kept until
// then. warmUpWebEngine lets a program pay the start at a moment it picks.
#include <webkit/webkit.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/gtk_internal.h"

namespace platform {
namespace gtkimpl {
namespace {

struct Engine {
  bool started = false;
  // Trusted before the engine started: host and certificate (a reference held).
  std::vector<std::pair<std::string, GTlsCertificate*>> trusted;
  // The view warmUpWebEngine made: its web process serves the first real view.
  WebKitWebView* warmView = nullptr;
};

Engine& engine() {
  static Engine instance;
  return instance;
}

// Bridge and page URLs are decided by the web view's delegate; should one be
// let through, the engine gets a plain error instead of an unknown scheme.
void answerUnavailable(WebKitURISchemeRequest* request, gpointer) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "not served by the engine");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void allowForHost(GTlsCertificate* certificate, const std::string& host) {
  WebKitNetworkSession* session = webkit_network_session_get_default();
  if (session && certificate && !host.empty())
    webkit_network_session_allow_tls_certificate_for_host(session, certificate, host.c_str());
}

}  // namespace

void startWebEngine() {
  Engine& e = engine();
  if (e.started) return;
  e.started = true;
  WebKitWebContext* context = webkit_web_context_get_default();
  for (const char* scheme : {"kelo", "cache"})
    webkit_web_context_register_uri_scheme(context, scheme, &answerUnavailable, nullptr, nullptr);
  loadExtensionsOnce();
  for (auto& [host, certificate] : e.trusted) {
    allowForHost(certificate, host);
    g_object_unref(certificate);
  }
  e.trusted.clear();
}

void trustForWebContent(const std::string& host, GTlsCertificate* certificate) {
  Engine& e = engine();
  if (e.started) {
    allowForHost(certificate, host);
    return;
  }
  if (!certificate || host.empty()) return;
  for (auto& [knownHost, known] : e.trusted) {
    if (knownHost != host) continue;
    g_object_unref(known);
    known = G_TLS_CERTIFICATE(g_object_ref(certificate));
    return;
  }
  e.trusted.emplace_back(host, G_TLS_CERTIFICATE(g_object_ref(certificate)));
}

GtkWidget* newWebViewWidget() {
  startWebEngine();
  Engine& e = engine();
  if (!e.warmView) return webkit_web_view_new();
  // The first view shares the warm view's web process, which is running already.
  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", e.warmView, nullptr));
  g_object_unref(e.warmView);
  e.warmView = nullptr;
  return widget;
}

}  // namespace gtkimpl

void warmUpWebEngine() {
  using namespace gtkimpl;
  startWebEngine();
  Engine& e = engine();
  if (e.warmView) return;
  // Never shown: a view of its own loading an empty page starts the web and
  // network processes.
  e.warmView = WEBKIT_WEB_VIEW(webkit_web_view_new());
  g_object_ref_sink(e.warmView);
  restrictWebContent(GTK_WIDGET(e.warmView));
  webkit_web_view_load_uri(e.warmView, "about:blank");
}

bool webEngineStarted() { return gtkimpl::engine().started; }

}  // namespace platform
