// HTTP(S) connections on libsoup 3. Every delegate message is sent from a GLib
// main-loop callback; nothing runs on another thread.
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <memory>
#include <vector>

#include "platform/common/glib_ptr.h"
#include "platform/common/soup_ptr.h"
#include "platform/glib_run_loop.h"
#include "platform/soup_transport.h"
#include "platform/tls.h"
#include "platform/worker.h"

namespace platform {
namespace {

constexpr int kErrorUnknown = -1;
constexpr int kErrorTimedOut = -1001;
constexpr int kErrorBadURL = -1002;
constexpr int kErrorCannotConnect = -1004;
constexpr int kErrorNetworkConnectionLost = -1005;
constexpr int kErrorRedirectRefused = -1007;
constexpr int kErrorCertificateUntrusted = kErrorServerCertificateUntrusted;
constexpr gsize kChunkSize = 16 * 1024;

// The extra CA file, and its GIO database as loaded last.
struct ExtraCA {
  std::string path;
  std::string loadedPath;
  GObjectPtr<GTlsDatabase> db;
};

ExtraCA& extraCA() {
  static ExtraCA instance;
  return instance;
}

std::string& caPath() { return extraCA().path; }

// The extra CA file as a GIO database, loaded once per path; null when unset or unreadable.
GTlsDatabase* extraDatabase() {
  auto& ca = extraCA();
  if (ca.path.empty()) return nullptr;
  if (ca.loadedPath != ca.path) {
    ca.db.reset(g_tls_file_database_new(ca.path.c_str(), nullptr));
    ca.loadedPath = ca.path;
  }
  return ca.db.get();
}

std::vector<TrustedCertificateListener>& trustedListeners() {
  static std::vector<TrustedCertificateListener> listeners;
  return listeners;
}

// Called by libsoup only when GIO's own check against the system store failed.
gboolean acceptCertificate(SoupMessage* message, GTlsCertificate* certificate, GTlsCertificateFlags, gpointer) {
  GUri* uri = soup_message_get_uri(message);
  const char* host = uri ? g_uri_get_host(uri) : nullptr;
  if (!host) return FALSE;
  int port = g_uri_get_port(uri);
  if (!verifyWithExtraCA(certificate, host, port > 0 ? port : 443)) return FALSE;
  for (const auto& listener : trustedListeners()) listener(host, certificate);
  return TRUE;
}

}  // namespace

bool verifyWithExtraCA(void* certificate, const std::string& host, int port) {
  GTlsDatabase* db = extraDatabase();
  if (!db || !certificate || host.empty()) return false;
  GObjectPtr<GSocketConnectable> identity(
      g_network_address_new(host.c_str(), static_cast<guint16>(port > 0 ? port : 443)));
  GErrorHolder error;
  GTlsCertificateFlags flags =
      g_tls_database_verify_chain(db, G_TLS_CERTIFICATE(certificate), G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                  identity.get(), nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, error.out());
  return !error && flags == 0;
}

void addTrustedCertificateListener(TrustedCertificateListener listener) {
  trustedListeners().push_back(std::move(listener));
}

namespace {

Error errorFrom(const GError* e) {
  Error error;
  error.localizedDescription = e && e->message ? e->message : "The request failed.";
  if (!e) {
    error.code = kErrorUnknown;
  } else if (e->domain == G_TLS_ERROR) {
    error.code = kErrorCertificateUntrusted;
    if (e->code == G_TLS_ERROR_BAD_CERTIFICATE)
      error.localizedDescription = "The certificate for this server is invalid: " + error.localizedDescription;
  } else if (e->domain == G_RESOLVER_ERROR ||
             (e->domain == G_IO_ERROR && (e->code == G_IO_ERROR_CONNECTION_REFUSED ||
                                          e->code == G_IO_ERROR_HOST_UNREACHABLE ||
                                          e->code == G_IO_ERROR_NETWORK_UNREACHABLE))) {
    error.code = kErrorCannotConnect;
  } else if (e->domain == G_IO_ERROR && e->code == G_IO_ERROR_TIMED_OUT) {
    error.code = kErrorTimedOut;
  } else {
    error.code = kErrorUnknown;
  }
  return error;
}

class SoupConnection : public URLConnection, public std::enable_shared_from_this<SoupConnection> {
 public:
  SoupConnection(URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate)
      : request_(std::move(request)), delegate_(std::move(delegate)) {}

  ~SoupConnection() override {
    stopTimer();
    if (message_) g_signal_handlers_disconnect_by_data(message_.get(), this);
  }

  const URLRequest& request() const override { return request_; }

  void cancel() override {
    if (done_) return;
    done_ = true;
    delegate_.reset();
    stopTimer();
    if (cancellable_) g_cancellable_cancel(cancellable_.get());
  }

  void start(SoupSession* session) {
    message_.reset(soup_message_new(request_.method.empty() ? "GET" : request_.method.c_str(), request_.url.c_str()));
    if (!message_) {
      auto self = shared_from_this();
      glibRunLoop().post([self] { self->fail({kErrorBadURL, "unsupported URL"}); });
      return;
    }
    if (!request_.body.empty() || !request_.contentType.empty()) {
      GBytesPtr body(g_bytes_new(request_.body.data(), request_.body.size()));
      soup_message_set_request_body_from_bytes(
          message_.get(), request_.contentType.empty() ? nullptr : request_.contentType.c_str(), body.get());
    }
    g_signal_connect(message_.get(), "accept-certificate", G_CALLBACK(acceptCertificate), nullptr);
    // A redirect may only lead to another https address: a plain hop could
    // hand over anything. The check runs as libsoup points the message at the
    // new address, before anything is sent there.
    g_signal_connect(message_.get(), "notify::uri", G_CALLBACK(&SoupConnection::uriChanged), this);
    // The time-out counts idle time: every byte sent or received restarts it.
    g_signal_connect(message_.get(), "wrote-body-data", G_CALLBACK(&SoupConnection::progressed), this);
    cancellable_.reset(g_cancellable_new());
    restartTimer();
    soup_session_send_async(session, message_.get(), G_PRIORITY_DEFAULT, cancellable_.get(), &SoupConnection::sent,
                            hold());
  }

 private:
  // A reference that an async callback owns and releases.
  gpointer hold() { return new std::shared_ptr<SoupConnection>(shared_from_this()); }
  static std::shared_ptr<SoupConnection> release(gpointer data) {
    auto* ref = static_cast<std::shared_ptr<SoupConnection>*>(data);
    auto self = std::move(*ref);
    delete ref;
    return self;
  }

  static void uriChanged(SoupMessage* message, GParamSpec*, gpointer data) {
    auto* self = static_cast<SoupConnection*>(data);
    GUri* uri = soup_message_get_uri(message);
    if (self->done_ || (uri && g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0)) return;
    auto keep = self->shared_from_this();
    if (self->cancellable_) g_cancellable_cancel(self->cancellable_.get());
    self->fail({kErrorRedirectRefused, "The server redirected the request to an address that is not https."});
  }

  static void progressed(SoupMessage*, guint, gpointer data) { static_cast<SoupConnection*>(data)->restartTimer(); }

  static void sent(GObject* source, GAsyncResult* result, gpointer data) {
    auto self = release(data);
    GErrorHolder error;
    GObjectPtr<GInputStream> stream(soup_session_send_finish(SOUP_SESSION(source), result, error.out()));
    if (self->done_) return;
    if (!stream) {
      self->fail(errorFrom(error.get()));
      return;
    }
    self->stream_ = std::move(stream);
    self->restartTimer();
    URLResponse response;
    response.statusCode = static_cast<int>(soup_message_get_status(self->message_.get()));
    self->expectedLength_ = self->declaredBodyLength();
    response.expectedContentLength = self->expectedLength_;
    if (GUri* uri = soup_message_get_uri(self->message_.get())) {
      GCharPtr text(g_uri_to_string(uri));
      response.url = text ? text.get() : self->request_.url;
    } else {
      response.url = self->request_.url;
    }
    if (auto delegate = self->delegate_) delegate->connectionDidReceiveResponse(*self, response);
    if (!self->done_) self->readNext();
  }

  void readNext() {
    g_input_stream_read_bytes_async(stream_.get(), kChunkSize, G_PRIORITY_DEFAULT, cancellable_.get(),
                                    &SoupConnection::read, hold());
  }

  static void read(GObject* source, GAsyncResult* result, gpointer data) {
    auto self = release(data);
    GErrorHolder error;
    GBytesPtr bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error.out()));
    if (self->done_) return;
    if (!bytes) {
      self->fail(errorFrom(error.get()));
      return;
    }
    gsize size = 0;
    const char* chunk = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    if (size == 0) {
      // A connection closed before the body it announced is a lost connection, not a whole body.
      if (self->expectedLength_ >= 0 && self->receivedLength_ < self->expectedLength_) {
        self->fail({kErrorNetworkConnectionLost, "The network connection was lost."});
        return;
      }
      self->finish();
      return;
    }
    self->receivedLength_ += static_cast<goffset>(size);
    self->restartTimer();
    std::string text(chunk, size);
    bytes.reset();
    if (auto delegate = self->delegate_) delegate->connectionDidReceiveData(*self, text);
    if (!self->done_) self->readNext();
  }

  // The body length the response's Content-Length announces, when the bytes read
  // must add up to it (no content coding in between); -1 otherwise.
  goffset declaredBodyLength() const {
    SoupMessageHeaders* headers = soup_message_get_response_headers(message_.get());
    if (!headers || soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH) return -1;
    const char* coding = soup_message_headers_get_one(headers, "Content-Encoding");
    if (coding && g_ascii_strcasecmp(coding, "identity") != 0) return -1;
    if (g_ascii_strcasecmp(soup_message_get_method(message_.get()), "HEAD") == 0) return -1;
    const guint status = soup_message_get_status(message_.get());
    if (status < 200 || status == 204 || status == 304) return -1;  // never a body
    return soup_message_headers_get_content_length(headers);
  }

  void finish() {
    if (done_) return;
    done_ = true;
    stopTimer();
    if (stream_) g_input_stream_close(stream_.get(), nullptr, nullptr);
    auto delegate = std::move(delegate_);
    if (delegate) delegate->connectionDidFinishLoading(*this);
  }

  void fail(const Error& error) {
    if (done_) return;
    done_ = true;
    stopTimer();
    auto delegate = std::move(delegate_);
    if (delegate) delegate->connectionDidFailWithError(*this, error);
  }

  void restartTimer() {
    stopTimer();
    if (done_ || request_.timeoutSeconds <= 0) return;
    std::weak_ptr<SoupConnection> weak = shared_from_this();
    timer_ = glibRunLoop().addTimer(request_.timeoutSeconds, [weak] {
      if (auto self = weak.lock()) {
        self->timer_ = 0;
        if (self->cancellable_) g_cancellable_cancel(self->cancellable_.get());
        self->fail({kErrorTimedOut, "The request timed out."});
      }
    });
  }

  void stopTimer() {
    if (timer_) glibRunLoop().cancelTimer(timer_);
    timer_ = 0;
  }

  URLRequest request_;
  std::shared_ptr<URLConnectionDelegate> delegate_;
  SoupMessagePtr message_;
  GObjectPtr<GCancellable> cancellable_;
  GObjectPtr<GInputStream> stream_;
  TimerId timer_ = 0;
  goffset expectedLength_ = -1;
  goffset receivedLength_ = 0;
  bool done_ = false;
};

class SoupTransport : public Transport {
 public:
  SoupTransport() : session_(soup_session_new_with_options("timeout", 0, "idle-timeout", 60, nullptr)) {}

  std::shared_ptr<URLConnection> start(const URLRequest& request,
                                       std::shared_ptr<URLConnectionDelegate> delegate) override {
    auto connection = std::make_shared<SoupConnection>(request, std::move(delegate));
    connection->start(session_.get());
    return connection;
  }

 private:
  SoupSessionPtr session_;
};

}  // namespace

void setExtraCAFile(const std::string& path) {
  auto& ca = extraCA();
  ca.path = path;
  // The file is read again on the next check, even under the same name.
  ca.loadedPath.clear();
  ca.db.reset();
}

const std::string& extraCAFile() { return caPath(); }

CAFileProblem checkCAFile(const std::string& path) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return CAFileProblem::Unreadable;
  g_free(contents);
  GError* error = nullptr;
  GList* certificates = g_tls_certificate_list_new_from_file(path.c_str(), &error);
  if (error) g_error_free(error);
  bool any = certificates != nullptr;
  g_list_free_full(certificates, g_object_unref);
  return any ? CAFileProblem::None : CAFileProblem::NotCertificate;
}

std::shared_ptr<Transport> makeSoupTransport() {
  preloadSystemTrust();
  return std::make_shared<SoupTransport>();
}

void preloadSystemTrust() {
  static bool started = false;
  if (started) return;
  started = true;
  // GIO keeps the default database once made, under its own lock.
  runInBackground([] {
    if (GTlsDatabase* database = g_tls_backend_get_default_database(g_tls_backend_get_default()))
      g_object_unref(database);
  });
}

}  // namespace platform
