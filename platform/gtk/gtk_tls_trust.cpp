// Web content trusts the development CA the same way the app's own HTTPS
// connections do: a server certificate that chains to the extra CA is allowed
// for its host, never a blanket "ignore TLS errors".
#include <webkit/webkit.h>

#include <string>

#include "platform/gtk/gtk_internal.h"
#include "platform/tls.h"

namespace platform::gtkimpl {

namespace {

void allowForHost(WebKitNetworkSession* session, GTlsCertificate* certificate, const std::string& host) {
  if (session && certificate && !host.empty()) webkit_network_session_allow_tls_certificate_for_host(session, certificate, host.c_str());
}

}  // namespace

void installWebTlsTrust() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // Pages fetch from the servers the app has already reached (template
  // downloads, reports): trust their verified certificates in the web engine too.
  addTrustedCertificateListener([](const std::string& host, void* certificate) {
    trustForWebContent(host, G_TLS_CERTIFICATE(certificate));
  });
}

gboolean onLoadFailedWithTlsErrors(GObject* object, char* failingUri, GTlsCertificate* certificate,
                                   GTlsCertificateFlags, gpointer) {
  WebKitWebView* webView = WEBKIT_WEB_VIEW(object);
  GUri* uri = failingUri ? g_uri_parse(failingUri, G_URI_FLAGS_NONE, nullptr) : nullptr;
  if (!uri) return FALSE;
  std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  int port = g_uri_get_port(uri);
  g_uri_unref(uri);
  if (!verifyWithExtraCA(certificate, host, port > 0 ? port : 443)) return FALSE;
  allowForHost(webkit_web_view_get_network_session(webView), certificate, host);
  webkit_web_view_load_uri(webView, failingUri);
  return TRUE;
}

}  // namespace platform::gtkimpl
