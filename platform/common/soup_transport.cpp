// HTTP(S) connections on libsoup 3. The session and its connections live on
// the network thread; every delegate message is sent from a callback on GLib's
// default main context, in the order the network thread found them.
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/common/glib_ptr.h"
#include "platform/common/network_thread.h"
#include "platform/common/soup_ptr.h"
#include "platform/glib_run_loop.h"
#include "platform/soup_transport.h"
#include "platform/tls.h"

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

// The extra CA file, and its GIO database as loaded last. Set on the game's
// thread, read on the network thread (certificate checks) too.
struct ExtraCA {
  std::mutex mutex;
  std::string path;
  std::string loadedPath;
  GObjectPtr<GTlsDatabase> db;
};

ExtraCA& extraCA() {
  static ExtraCA instance;
  return instance;
}

// The extra CA file as a GIO database (a reference of the caller's own),
// loaded once per path; null when unset or unreadable.
GObjectPtr<GTlsDatabase> extraDatabase() {
  auto& ca = extraCA();
  std::lock_guard<std::mutex> lock(ca.mutex);
  if (ca.path.empty()) return nullptr;
  if (ca.loadedPath != ca.path) {
    ca.db.reset(g_tls_file_database_new(ca.path.c_str(), nullptr));
    ca.loadedPath = ca.path;
  }
  return GObjectPtr<GTlsDatabase>(ca.db ? G_TLS_DATABASE(g_object_ref(ca.db.get())) : nullptr);
}

std::vector<TrustedCertificateListener>& trustedListeners() {
  static std::vector<TrustedCertificateListener> listeners;
  return listeners;
}

// Called by libsoup (on the network thread) only when GIO's own check against
// the system store failed. The listeners hear of the certificate on the main
// context, before the response that came over it.
gboolean acceptCertificate(SoupMessage* message, GTlsCertificate* certificate, GTlsCertificateFlags, gpointer) {
  GUri* uri = soup_message_get_uri(message);
  const char* host = uri ? g_uri_get_host(uri) : nullptr;
  if (!host) return FALSE;
  int port = g_uri_get_port(uri);
  if (!verifyWithExtraCA(certificate, host, port > 0 ? port : 443)) return FALSE;
  std::shared_ptr<GTlsCertificate> held(G_TLS_CERTIFICATE(g_object_ref(certificate)), GObjectUnref());
  postToMainContext([host = std::string(host), held] {
    for (const auto& listener : trustedListeners()) listener(host, held.get());
  });
  return TRUE;
}

}  // namespace

bool verifyWithExtraCA(void* certificate, const std::string& host, int port) {
  GObjectPtr<GTlsDatabase> db = extraDatabase();
  if (!db || !certificate || host.empty()) return false;
  GObjectPtr<GSocketConnectable> identity(
      g_network_address_new(host.c_str(), static_cast<guint16>(port > 0 ? port : 443)));
  GErrorHolder error;
  GTlsCertificateFlags flags =
      g_tls_database_verify_chain(db.get(), G_TLS_CERTIFICATE(certificate), G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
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

// One request. Two halves that never touch each other's fields: the network
// half (message, stream, timer) runs on the network thread, the delegate half
// on the main context. The network half reads ahead of the delegate by at most
// kChunksAhead chunks, so a slow frame holds back the download, not memory.
class SoupConnection : public URLConnection, public std::enable_shared_from_this<SoupConnection> {
 public:
  SoupConnection(URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate)
      : request_(std::move(request)), delegate_(std::move(delegate)) {}

  ~SoupConnection() override {
    stopTimer();
    if (message_) g_signal_handlers_disconnect_by_data(message_.get(), this);
    releaseOnNetworkThread();
  }

  const URLRequest& request() const override { return request_; }

  void cancel() override {
    if (delegateDone_) return;
    delegateDone_ = true;
    delegate_.reset();
    if (auto self = weak_from_this().lock()) runOnNetworkThread([self] { self->stop(); });
  }

  void start(std::shared_ptr<SoupSessionPtr> session) {
    runOnNetworkThread([self = shared_from_this(), session] { self->begin(session->get()); });
  }

 private:
  static constexpr int kChunksAhead = 64;

  // --- the network half ---

  void begin(SoupSession* session) {
    if (networkDone_) return;  // cancelled before it began
    message_.reset(soup_message_new(request_.method.empty() ? "GET" : request_.method.c_str(), request_.url.c_str()));
    if (!message_) {
      end(Error{kErrorBadURL, "unsupported URL"});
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

  // The delegate half has gone (cancel): nothing more is read or told.
  void stop() {
    if (networkDone_) return;
    networkDone_ = true;
    stopTimer();
    if (cancellable_) g_cancellable_cancel(cancellable_.get());
  }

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
    if (self->networkDone_ || (uri && g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0)) return;
    auto keep = self->shared_from_this();
    if (self->cancellable_) g_cancellable_cancel(self->cancellable_.get());
    self->end(Error{kErrorRedirectRefused, "The server redirected the request to an address that is not https."});
  }

  static void progressed(SoupMessage*, guint, gpointer data) { static_cast<SoupConnection*>(data)->restartTimer(); }

  static void sent(GObject* source, GAsyncResult* result, gpointer data) {
    auto self = release(data);
    GErrorHolder error;
    GObjectPtr<GInputStream> stream(soup_session_send_finish(SOUP_SESSION(source), result, error.out()));
    if (self->networkDone_) return;
    if (!stream) {
      self->end(errorFrom(error.get()));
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
    postToMainContext([self, response] { self->tellResponse(response); });
    self->readNext();
  }

  void readNext() {
    if (chunksAhead_ >= kChunksAhead) {
      paused_ = true;
      return;
    }
    g_input_stream_read_bytes_async(stream_.get(), kChunkSize, G_PRIORITY_DEFAULT, cancellable_.get(),
                                    &SoupConnection::read, hold());
  }

  // The delegate half has taken a chunk.
  void chunkTaken() {
    --chunksAhead_;
    if (!paused_ || networkDone_) return;
    paused_ = false;
    readNext();
  }

  static void read(GObject* source, GAsyncResult* result, gpointer data) {
    auto self = release(data);
    GErrorHolder error;
    GBytesPtr bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error.out()));
    if (self->networkDone_) return;
    if (!bytes) {
      self->end(errorFrom(error.get()));
      return;
    }
    gsize size = 0;
    const char* chunk = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    if (size == 0) {
      // A connection closed before the body it announced is a lost connection, not a whole body.
      if (self->expectedLength_ >= 0 && self->receivedLength_ < self->expectedLength_) {
        self->end(Error{kErrorNetworkConnectionLost, "The network connection was lost."});
        return;
      }
      self->end(std::nullopt);
      return;
    }
    self->receivedLength_ += static_cast<goffset>(size);
    self->restartTimer();
    ++self->chunksAhead_;
    postToMainContext([self, text = std::string(chunk, size)] { self->tellData(text); });
    bytes.reset();
    self->readNext();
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

  // The request is over, finished (no error) or failed.
  void end(std::optional<Error> error) {
    if (networkDone_) return;
    networkDone_ = true;
    stopTimer();
    if (stream_ && !error) g_input_stream_close(stream_.get(), nullptr, nullptr);
    stream_.reset();
    postToMainContext([self = shared_from_this(), error] { self->tellEnd(error); });
  }

  void restartTimer() {
    stopTimer();
    if (networkDone_ || request_.timeoutSeconds <= 0) return;
    timer_ = g_timeout_source_new(static_cast<guint>(request_.timeoutSeconds * 1000));
    g_source_set_callback(
        timer_,
        [](gpointer data) -> gboolean {
          if (auto self = static_cast<std::weak_ptr<SoupConnection>*>(data)->lock()) self->timedOut();
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<SoupConnection>(shared_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<SoupConnection>*>(data); });
    g_source_attach(timer_, networkContext());
  }

  void timedOut() {
    g_source_unref(timer_);
    timer_ = nullptr;
    if (cancellable_) g_cancellable_cancel(cancellable_.get());
    end(Error{kErrorTimedOut, "The request timed out."});
  }

  void stopTimer() {
    if (!timer_) return;
    g_source_destroy(timer_);
    g_source_unref(timer_);
    timer_ = nullptr;
  }

  // libsoup's objects go back to the thread their session runs on.
  void releaseOnNetworkThread() {
    GObject* message = G_OBJECT(message_.release());
    GObject* stream = G_OBJECT(stream_.release());
    if (!message && !stream) return;
    runOnNetworkThread([message, stream] {
      if (stream) g_object_unref(stream);
      if (message) g_object_unref(message);
    });
  }

  // --- the delegate half (main context) ---

  void tellResponse(const URLResponse& response) {
    if (auto delegate = delegateDone_ ? nullptr : delegate_) delegate->connectionDidReceiveResponse(*this, response);
  }

  void tellData(const std::string& text) {
    if (auto delegate = delegateDone_ ? nullptr : delegate_) delegate->connectionDidReceiveData(*this, text);
    runOnNetworkThread([self = shared_from_this()] { self->chunkTaken(); });
  }

  void tellEnd(const std::optional<Error>& error) {
    if (delegateDone_) return;
    delegateDone_ = true;
    auto delegate = std::move(delegate_);
    if (!delegate) return;
    if (error)
      delegate->connectionDidFailWithError(*this, *error);
    else
      delegate->connectionDidFinishLoading(*this);
  }

  const URLRequest request_;
  // The delegate half.
  std::shared_ptr<URLConnectionDelegate> delegate_;
  bool delegateDone_ = false;
  // The network half.
  SoupMessagePtr message_;
  GObjectPtr<GCancellable> cancellable_;
  GObjectPtr<GInputStream> stream_;
  GSource* timer_ = nullptr;
  goffset expectedLength_ = -1;
  goffset receivedLength_ = 0;
  int chunksAhead_ = 0;
  bool paused_ = false;
  bool networkDone_ = false;
};

// The session is made, used and released on the network thread.
class SoupTransport : public Transport {
 public:
  SoupTransport() : session_(std::make_shared<SoupSessionPtr>()) {
    runOnNetworkThread([session = session_] {
      session->reset(soup_session_new_with_options("timeout", 0, "idle-timeout", 60, nullptr));
    });
  }

  ~SoupTransport() override {
    runOnNetworkThread([session = std::move(session_)]() mutable { session.reset(); });
  }

  std::shared_ptr<URLConnection> start(const URLRequest& request,
                                       std::shared_ptr<URLConnectionDelegate> delegate) override {
    auto connection = std::make_shared<SoupConnection>(request, std::move(delegate));
    connection->start(session_);
    return connection;
  }

 private:
  std::shared_ptr<SoupSessionPtr> session_;
};

}  // namespace

void setExtraCAFile(const std::string& path) {
  auto& ca = extraCA();
  std::lock_guard<std::mutex> lock(ca.mutex);
  ca.path = path;
  // The file is read again on the next check, even under the same name.
  ca.loadedPath.clear();
  ca.db.reset();
}

// Written on the game's thread only, as it is read here.
const std::string& extraCAFile() { return extraCA().path; }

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
  // GIO keeps the default database once made; made on the thread whose
  // connections need it, ahead of the first, so that it is made once (two
  // threads asking at the same time would both read the store).
  runOnNetworkThread([] {
    if (GTlsDatabase* database = g_tls_backend_get_default_database(g_tls_backend_get_default()))
      g_object_unref(database);
  });
}

}  // namespace platform
