// The libsoup transport against an HTTPS server on loopback in this process:
// trust through an extra CA file, host identity, chunked bodies, request fields.
#include <gtest/gtest.h>
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/soup_transport.h"
#include "platform/tls.h"
#include "server/DevKeys.h"

#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"

namespace {

// Starts a fresh server and transport for each test and sends requests to the server through the
// transport. Server and client share one thread: run() turns the default GLib main context, which
// serves the request in handle() and delivers the result to a Recorder. The server side leaves
// what it received in the fixture's Seen, so a test can compare both ends. Trust is set through a
// free function and not on the transport, so a test sets it before run() and TearDown resets it.
struct Seen {
  std::string method, contentType, body;
};

void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  auto* seen = static_cast<Seen*>(data);
  seen->method = soup_server_message_get_method(msg);
  // With no place given for the parameters, libsoup returns just the media type, so a charset in
  // the header would not show up in the comparison.
  const char* type = soup_message_headers_get_content_type(soup_server_message_get_request_headers(msg), nullptr);
  seen->contentType = type ? type : "";
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  // The explicit length keeps NUL bytes in the body; a request without a body is recorded as an
  // empty string.
  seen->body = body && body->data ? std::string(body->data, body->length) : "";
  if (std::string(path) == "/big") {
    std::string big(200 * 1024, 'x');
    // Marks every 997th byte so that lost or reordered data can show. Index 997 gets 'a' + 997 %
    // 26 = 'a' + 9, which is 'j'.
    for (std::size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
    soup_server_message_set_status(msg, 200, nullptr);
    // SOUP_MEMORY_COPY makes libsoup take its own copy, needed because big is gone before the
    // response is sent.
    soup_server_message_set_response(msg, "application/zip", SOUP_MEMORY_COPY, big.data(), big.size());
  } else {
    soup_server_message_set_status(msg, 404, nullptr);
    soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, "missing", 7);
  }
}

class Recorder : public platform::URLConnectionDelegate {
 public:
  int status = 0, chunks = 0;
  std::string body, error;
  bool done = false;
  void connectionDidReceiveResponse(platform::URLConnection&, const platform::URLResponse& r) override {
    status = r.statusCode;
  }
  void connectionDidReceiveData(platform::URLConnection&, const std::string& data) override {
    body += data;
    ++chunks;
  }
  void connectionDidFinishLoading(platform::URLConnection&) override { done = true; }
  void connectionDidFailWithError(platform::URLConnection&, const platform::Error& e) override {
    // A failure without text is stored as "(empty)", so it cannot pass for success in tests that
    // compare error with "".
    error = e.localizedDescription.empty() ? "(empty)" : e.localizedDescription;
    done = true;
  }
};

class SoupTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tls = kelo::DevKeys::generateTlsMaterial();
    caFile_ = kelo::test::writeFile(folder_ / "ca.pem", tls.caCertPem);
    // GLib reads certificate and private key from the same PEM text, so both are joined before
    // parsing.
    std::string pem = tls.serverCertPem + "\n" + tls.serverKeyPem;
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_pem(pem.c_str(), -1, &error);
    ASSERT_NE(cert, nullptr) << (error ? error->message : "");
    server_ = soup_server_new("tls-certificate", cert, nullptr);
    g_object_unref(cert);
    soup_server_add_handler(server_, nullptr, handle, &seen_, nullptr);
    port_ = listen("127.0.0.1");
    ASSERT_GT(port_, 0);
    transport_ = platform::makeSoupTransport();
  }

  // Runs even when an ASSERT ended SetUp early, hence the check of server_. The server goes before
  // the fixture's members because its handler holds a pointer to seen_.
  void TearDown() override {
    platform::setExtraCAFile("");
    transport_.reset();
    if (server_) {
      soup_server_disconnect(server_);
      g_object_unref(server_);
    }
  }

  // Returns the chosen port, or 0 on failure. Port 0 in the socket address lets the system pick a
  // free one, which is then read back from the server's URIs.
  int listen(const char* address) {
    GInetAddress* inet = g_inet_address_new_from_string(address);
    GSocketAddress* socket = g_inet_socket_address_new(inet, 0);
    GError* error = nullptr;
    bool ok = soup_server_listen(server_, socket, SOUP_SERVER_LISTEN_HTTPS, &error);
    g_object_unref(socket);
    g_object_unref(inet);
    if (!ok) {
      g_error_free(error);
      return 0;
    }
    int port = 0;
    GSList* uris = soup_server_get_uris(server_);
    for (GSList* u = uris; u; u = u->next) {
      GUri* uri = static_cast<GUri*>(u->data);
      // A server listening on two addresses reports a URI for each, so the host picks the right
      // port.
      if (std::string(g_uri_get_host(uri)) == address) port = g_uri_get_port(uri);
    }
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return port;
  }

  // Runs the GLib main loop until the connection is done (30 s at most).
  std::shared_ptr<Recorder> run(const platform::URLRequest& request) {
    auto recorder = std::make_shared<Recorder>();
    auto connection = transport_->start(request, recorder);
    bool timedOut = false;
    // The timer also wakes the blocking iteration below, so a connection that reports nothing
    // cannot hang the test.
    guint guard = g_timeout_add_seconds(30, [](gpointer flag) -> gboolean {
      *static_cast<bool*>(flag) = true;
      return G_SOURCE_REMOVE;
    }, &timedOut);
    while (!recorder->done && !timedOut) g_main_context_iteration(nullptr, TRUE);
    // A timer that fired has removed itself. One still pending must go now, as it points to the
    // local timedOut.
    if (!timedOut) g_source_remove(guard);
    EXPECT_FALSE(timedOut);
    return recorder;
  }

  // Port 0 stands for the fixture's own port.
  platform::URLRequest get(const std::string& path, const std::string& host = "127.0.0.1", int port = 0) {
    platform::URLRequest r;
    r.url = "https://" + host + ":" + std::to_string(port ? port : port_) + path;
    return r;
  }

  kelo::test::TempFolder folder_{"kelo-soup"};
  std::string caFile_;
  SoupServer* server_ = nullptr;
  int port_ = 0;
  Seen seen_;
  std::shared_ptr<platform::Transport> transport_;
};

TEST_F(SoupTransportTest, UntrustedServerIsAReadableFailure) {
  auto r = run(get("/big"));
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->chunks, 0);
  EXPECT_FALSE(r->error.empty());
  EXPECT_NE(r->error.find("certificate"), std::string::npos) << r->error;
}

TEST_F(SoupTransportTest, ExtraCATrustsTheServerAndBodiesArriveInChunks) {
  // The transport already exists from SetUp, so the setting has to reach it no later than the
  // start of a request.
  platform::setExtraCAFile(caFile_);
  auto r = run(get("/big"));
  EXPECT_EQ(r->error, "");
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.size(), 200u * 1024);
  EXPECT_EQ(r->body[997], static_cast<char>('a' + 997 % 26));
  EXPECT_GT(r->chunks, 1);

  auto missing = run(get("/nothing"));
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "missing");
}

TEST_F(SoupTransportTest, PostSendsMethodContentTypeAndBody) {
  platform::setExtraCAFile(caFile_);
  // The handler's path leaves out the query, and /index.php is not /big, so a 404 is the expected
  // answer here.
  auto request = get("/index.php?r=log/logs");
  request.method = "POST";
  request.contentType = "text/plain";
  request.body = "{\"s\":\"凯乐\"}";
  auto r = run(request);
  EXPECT_EQ(r->error, "");
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(seen_.method, "POST");
  EXPECT_EQ(seen_.contentType, "text/plain");
  EXPECT_EQ(seen_.body, "{\"s\":\"凯乐\"}");
}

TEST_F(SoupTransportTest, ExtraCAStillChecksTheHostName) {
  platform::setExtraCAFile(caFile_);
  // The second address belongs to the same server with the same certificate, so the host name is
  // what differs from the trusted case.
  int other = listen("127.0.0.2");  // the certificate names 127.0.0.1 and localhost only
  if (other == 0) GTEST_SKIP() << "127.0.0.2 is not available";
  auto r = run(get("/big", "127.0.0.2", other));
  EXPECT_EQ(r->status, 0);
  EXPECT_FALSE(r->error.empty());
}

TEST_F(SoupTransportTest, BadURLFailsOnTheLoop) {
  platform::URLRequest request;
  request.url = "not a url";
  auto r = run(request);
  EXPECT_EQ(r->error, "unsupported URL");
}

}  // namespace
