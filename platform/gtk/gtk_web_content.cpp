// What the pages of every web view may reach on this machine. A web view shows
// its own page and the files that page names in markup (scripts, styles,
// images); it never reads other local files from script and never saves
// anything to disk, as a phone's web view does not.
#include <webkit/webkit.h>

#include <string>

#include "platform/gtk/gtk_internal.h"
#include "platform/log.h"

namespace platform::gtkimpl {

namespace {

std::string uriOf(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// Asked of a download that was cancelled anyway: it gets no destination.
gboolean refuseDestination(WebKitDownload*, char*, gpointer) { return TRUE; }

void onDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
  NSLog("web view: download refused: " + uriOf(download));
  g_signal_connect(download, "decide-destination", G_CALLBACK(refuseDestination), nullptr);
  webkit_download_cancel(download);
}

// A response the engine cannot show would be saved as a download.
gboolean onDecideResponse(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void refuseDownloadsOf(WebKitNetworkSession* session) {
  static GQuark watched = g_quark_from_static_string("kelo-downloads-refused");
  if (!session || g_object_get_qdata(G_OBJECT(session), watched)) return;
  g_object_set_qdata(G_OBJECT(session), watched, GINT_TO_POINTER(1));
  g_signal_connect(session, "download-started", G_CALLBACK(onDownloadStarted), nullptr);
}

}  // namespace

void restrictWebContent(GtkWidget* widget) {
  WebKitWebView* webView = WEBKIT_WEB_VIEW(widget);
  WebKitSettings* settings = webkit_web_view_get_settings(webView);
  // A file page's script may not read other files (fetch, XHR); markup still
  // loads the package's scripts, styles and images.
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  g_signal_connect(widget, "decide-policy", G_CALLBACK(onDecideResponse), nullptr);
  refuseDownloadsOf(webkit_web_view_get_network_session(webView));
}

}  // namespace platform::gtkimpl
