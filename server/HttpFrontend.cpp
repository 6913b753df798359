#include "server/HttpFrontend.h"

#include <arpa/inet.h>
#include <glib.h>
#include <gnutls/gnutls.h>
#include <linux/sockios.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "server/RequestLog.h"

namespace kelo {

namespace {

using Clock = std::chrono::steady_clock;

// One request from its headers to its answer. Lives in MHD's per-request slot
// and is freed when MHD reports the request complete.
struct Exchange {
  MHD_Connection* connection = nullptr;
  DevRequest request;
  DevResponse response;
  size_t declaredLength = 0;
  size_t reserved = 0;     // bytes of the budget held for the body
  bool refused = false;    // answered from its headers, before the body
  bool submitted = false;  // handed to a worker
  bool answered = false;   // the worker's answer is in
  int fd = -1;             // the connection's socket
  gnutls_session_t gathering = nullptr;  // corked until the answer is sent (gatherAnswer)
};

// The time a connection has to deliver its next complete request.
struct Deadline {
  int fd = -1;
  Clock::time_point due = Clock::time_point::max();
  bool cut = false;
  bool busy = false;    // a request has begun and is not answered yet
  unsigned served = 0;  // requests answered on it
};

// Whether the client has closed its side (or reset) the connection: it will
// not read an answer. A poll with no wait, so cheap enough before each request.
bool peerGone(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

struct HttpFrontend::State {
  MHD_Daemon* daemon = nullptr;
  GThreadPool* pool = nullptr;
  GThreadPool* slowPool = nullptr;
  HttpLimits limits;
  HttpSite site;
  Handler handler;
  IsSlow isSlow;
  AtOnce atOnce;
  Note note;
  int port = 0;

  std::atomic<size_t> bytesInFlight{0};

  // Takes `bytes` of the budget for `exchange`; false (nothing taken) past it.
  bool reserve(Exchange& exchange, size_t bytes) {
    const size_t budget = limits.maxBytesInFlight;
    size_t held = bytesInFlight.load();
    do {
      if (budget && (bytes > budget || held > budget - bytes)) return false;
    } while (!bytesInFlight.compare_exchange_weak(held, held + bytes));
    exchange.reserved += bytes;
    return true;
  }
  void releaseBudget(Exchange& exchange) { bytesInFlight -= std::exchange(exchange.reserved, 0); }

  std::mutex submitMutex;  // guards `stopping` against pushes into a pool being freed
  bool stopping = false;
  std::atomic<bool> draining{false};
  MHD_socket listener = MHD_INVALID_SOCKET;  // shut when draining, closed after the daemon stops
  std::atomic<size_t> requestBytes{0};

  std::mutex deadlineMutex;
  std::condition_variable deadlineWake;
  std::condition_variable closedWake;  // a connection closed
  std::map<MHD_Connection*, Deadline> deadlines;
  std::thread reaper;
  bool reaperStop = false;

  Clock::duration requestTimeout() const {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limits.requestTimeoutSeconds));
  }

  void setDeadline(MHD_Connection* connection, Clock::time_point due) {
    std::lock_guard lock(deadlineMutex);
    auto it = deadlines.find(connection);
    if (it != deadlines.end()) it->second.due = due;
  }

  // Cuts connections whose request is overdue. shutdown() rather than close():
  // the descriptor stays MHD's, which sees the end of the stream and cleans up.
  // MHD reports a connection closed (and we forget it) before it closes the
  // descriptor, so a descriptor cut here is never one reused by a newer connection.
  void reapLoop() {
    const auto period = std::clamp(requestTimeout() / 4, Clock::duration(std::chrono::milliseconds(20)),
                                   Clock::duration(std::chrono::seconds(1)));
    std::unique_lock lock(deadlineMutex);
    while (!reaperStop) {
      deadlineWake.wait_for(lock, period);
      const auto now = Clock::now();
      for (auto& [connection, deadline] : deadlines)
        if (deadline.due <= now) cut(deadline);
    }
  }

  // deadlineMutex held.
  static void cut(Deadline& deadline) {
    if (deadline.cut) return;
    deadline.cut = true;
    shutdown(deadline.fd, SHUT_RDWR);
  }

  // A request has begun (busy) or been answered on `connection`; while
  // draining, an answered connection is closed.
  void markBusy(MHD_Connection* connection, bool busy) {
    std::lock_guard lock(deadlineMutex);
    auto it = deadlines.find(connection);
    if (it == deadlines.end()) return;
    it->second.busy = busy;
    if (busy) return;
    ++it->second.served;
    if (draining) cut(it->second);
  }
};

namespace {

using State = HttpFrontend::State;

void logFromMhd(void* cls, const char* format, va_list args) {
  auto* state = static_cast<State*>(cls);
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  std::string text = line;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (state->note) state->note("http: " + text);
}

void trackConnection(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
  auto* state = static_cast<State*>(cls);
  std::lock_guard lock(state->deadlineMutex);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info) state->deadlines[connection] = Deadline{info->connect_fd, Clock::now() + state->requestTimeout()};
  } else {
    state->deadlines.erase(connection);
    state->closedWake.notify_all();
  }
}

// Answers whose body is at most this long are gathered (gatherAnswer): what
// an empty send queue takes in one write.
constexpr size_t kGatheredBodyBytes = 16 * 1024;

// libmicrohttpd hands GnuTLS an answer's headers and its body apart: two TLS
// records in two writes, and a client that wakes for each. A small answer
// whose body is in memory is gathered instead: the TLS session is corked while
// the answer is queued, so GnuTLS only collects what it is given, and
// uncorked when libmicrohttpd reports the answer sent (sendGathered), which
// writes headers and body as one record. Only when nothing waits in the
// socket's send queue: the write then goes through at once, never waiting
// for the client to read.
void gatherAnswer(MHD_Connection* connection, Exchange& exchange, size_t bodyBytes) {
  int unsent = 0;
  if (bodyBytes > kGatheredBodyBytes || exchange.fd < 0 || ioctl(exchange.fd, SIOCOUTQ, &unsent) != 0 || unsent != 0)
    return;
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
  if (!info || !info->tls_session) return;
  exchange.gathering = static_cast<gnutls_session_t>(info->tls_session);
  gnutls_record_cork(exchange.gathering);
}

// Writes a gathered answer. A write to an empty send queue that cannot go
// through at once is a connection gone bad: it is cut rather than left with
// an answer that would never leave.
void sendGathered(Exchange& exchange) {
  gnutls_session_t session = std::exchange(exchange.gathering, nullptr);
  if (session && gnutls_record_uncork(session, 0) < 0) shutdown(exchange.fd, SHUT_RDWR);
}

void requestCompleted(void* cls, MHD_Connection* connection, void** slot, MHD_RequestTerminationCode) {
  auto* state = static_cast<State*>(cls);
  if (auto* exchange = static_cast<Exchange*>(*slot)) {
    sendGathered(*exchange);  // before a draining server cuts the connection (markBusy)
    state->releaseBudget(*exchange);
    state->requestBytes -= exchange->request.body.size();
    state->markBusy(connection, false);
  }
  delete static_cast<Exchange*>(*slot);
  *slot = nullptr;
  // The connection may carry another request: its time starts now.
  state->setDeadline(connection, Clock::now() + state->requestTimeout());
}

MHD_Result collectQuery(void* cls, MHD_ValueKind, const char* key, const char* value) {
  if (key) (*static_cast<std::map<std::string, std::string>*>(cls))[key] = value ? value : "";
  return MHD_YES;
}

MHD_Result collectForwardedFor(void* cls, MHD_ValueKind, const char* key, const char* value) {
  if (key && value && g_ascii_strcasecmp(key, "X-Forwarded-For") == 0)
    static_cast<std::vector<std::string>*>(cls)->push_back(value);
  return MHD_YES;
}

std::string peerAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (!info || !info->client_addr) return "";
  char text[INET6_ADDRSTRLEN] = "";
  if (info->client_addr->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(info->client_addr)->sin_addr, text, sizeof text);
  else if (info->client_addr->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(info->client_addr)->sin6_addr, text, sizeof text);
  return canonicalAddress(text);
}

// The peer, or the client a trusted proxy names.
std::string clientAddress(MHD_Connection* connection, const TrustedProxies& proxies) {
  std::string peer = peerAddress(connection);
  if (proxies.empty() || !proxies.trusts(peer)) return peer;
  std::vector<std::string> forwardedFor;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, collectForwardedFor, &forwardedFor);
  return proxies.client(peer, forwardedFor);
}

// The media type without parameters, lower case.
std::string mediaType(const char* header) {
  if (!header) return "";
  std::string type = header;
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  for (char& c : type) c = static_cast<char>(g_ascii_tolower(c));
  return type;
}

struct Framing {
  std::vector<std::string> codings;  // every Transfer-Encoding header's value, lower case
  size_t lengths = 0;                // Content-Length headers
};

MHD_Result collectFraming(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* framing = static_cast<Framing*>(cls);
  if (!key) return MHD_YES;
  if (g_ascii_strcasecmp(key, MHD_HTTP_HEADER_TRANSFER_ENCODING) == 0) {
    std::string coding = value ? value : "";
    for (char& c : coding) c = static_cast<char>(g_ascii_tolower(c));
    framing->codings.push_back(g_strstrip(coding.data()));
  } else if (g_ascii_strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0) {
    ++framing->lengths;
  }
  return MHD_YES;
}

// A body is framed by one Content-Length or by "chunked" alone. Any other
// transfer coding is refused (501), and so are two framings at once (400): a
// proxy in front may have read the request's end elsewhere than we would.
std::optional<DevResponse> framingRefusal(MHD_Connection* connection) {
  Framing framing;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, collectFraming, &framing);
  if (framing.codings.empty()) {
    if (framing.lengths > 1) return DevResponse::error(400, "bad_framing", "more than one Content-Length");
    return std::nullopt;
  }
  if (framing.codings.size() > 1 || framing.codings[0] != "chunked")
    return DevResponse::error(501, "unknown_transfer_coding", "only the chunked transfer coding is understood");
  if (framing.lengths > 0)
    return DevResponse::error(400, "bad_framing", "both Transfer-Encoding and Content-Length");
  return std::nullopt;
}

// Bodies together are over the budget: the client tries again shortly, on a
// new connection (the body it announced is never read).
DevResponse busy() {
  DevResponse r = DevResponse::error(503, "busy", "the server is busy; try again shortly");
  r.headers = {{"Retry-After", "1"}, {"Connection", "close"}};
  return r;
}

// A streamed answer in flight: read on the connection's polling thread.
struct StreamReader {
  std::shared_ptr<DevStream> stream;
  MHD_Connection* connection = nullptr;
};

// Copies what the stream has ready; with nothing ready the connection is set
// aside (it holds no thread) until the stream wakes it.
ssize_t readStream(void* cls, uint64_t, char* buffer, size_t max) {
  auto* reader = static_cast<StreamReader*>(cls);
  std::string out;
  switch (reader->stream->read(out, max)) {
    case DevStream::Read::data:
      std::memcpy(buffer, out.data(), out.size());
      return static_cast<ssize_t>(out.size());
    case DevStream::Read::ended:
      return MHD_CONTENT_READER_END_OF_STREAM;
    case DevStream::Read::nothing:
      break;
  }
  MHD_suspend_connection(reader->connection);
  MHD_Connection* connection = reader->connection;
  reader->stream->whenReady([connection] { MHD_resume_connection(connection); });
  return 0;
}

void freeStream(void* cls) {
  auto* reader = static_cast<StreamReader*>(cls);
  reader->stream->closed();
  delete reader;
}

void releaseSharedBody(void* body) { delete static_cast<std::shared_ptr<const std::string>*>(body); }

// The answer's body for MHD: a stream is read as it comes, a shared body is
// lent (MHD holds a reference until the answer is sent), any other copied.
MHD_Response* responseFor(MHD_Connection* connection, const DevResponse& answer) {
  if (answer.sharedBody) {
    auto* held = new std::shared_ptr<const std::string>(answer.sharedBody);  // MHD only reads the bytes
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        answer.sharedBody->size(), const_cast<char*>(answer.sharedBody->data()), releaseSharedBody, held);
    if (!response) delete held;
    return response;
  }
  if (!answer.stream)
    return MHD_create_response_from_buffer(answer.body.size(), const_cast<char*>(answer.body.data()),
                                           MHD_RESPMEM_MUST_COPY);
  auto* reader = new StreamReader{answer.stream, connection};
  MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, readStream, reader, freeStream);
  if (!response) freeStream(reader);
  return response;
}

MHD_Result queueAnswer(MHD_Connection* connection, Exchange& exchange, const DevResponse& answer) {
  MHD_Response* response = responseFor(connection, answer);
  if (!response) return MHD_NO;
  // Not a refusal answered before the body: it must leave at once, while the
  // client is still sending, and not only when libmicrohttpd closes the
  // connection on the body's unread rest (the reset would take it along).
  if (!answer.stream && !exchange.refused) gatherAnswer(connection, exchange, answer.bodyBytes().size());
  MHD_add_response_header(response, "Content-Type", answer.contentType.c_str());
  MHD_add_response_header(response, "Server", "kelo-dev");
  for (auto& [name, value] : answer.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
  MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
  MHD_destroy_response(response);
  return queued;
}

void runOnWorker(gpointer data, gpointer user) {
  auto* exchange = static_cast<Exchange*>(data);
  auto* state = static_cast<State*>(user);
  exchange->response = state->handler(exchange->request);
  exchange->answered = true;
  MHD_resume_connection(exchange->connection);  // `exchange` may be gone after this
}

// How much lower the hashing threads run than the others (a nice value): when
// cores are short, a polling thread or a quick worker that wakes takes a core
// from a hash at once, and the hashes still get every core left idle.
constexpr int kSlowPoolNiceness = 10;

void runOnSlowWorker(gpointer data, gpointer user) {
  // The pool is the server's own (exclusive), so its threads stay lowered.
  static thread_local bool lowered = false;
  if (!lowered) {
    lowered = true;
    // Lower than the thread it was started from, also in a server run under nice.
    const id_t self = static_cast<id_t>(gettid());
    errno = 0;
    const int base = getpriority(PRIO_PROCESS, self);
    if (errno == 0) setpriority(PRIO_PROCESS, self, std::min(base + kSlowPoolNiceness, 19));
  }
  runOnWorker(data, user);
}

// First call: the headers are in. Further calls: body pieces, then one call
// with nothing (the body is complete), then - after the worker resumed the
// connection - one more to queue the answer.
MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                     const char* upload, size_t* uploadSize, void** slot) {
  auto* state = static_cast<State*>(cls);
  auto* exchange = static_cast<Exchange*>(*slot);
  if (!exchange) {
    exchange = new Exchange;
    *slot = exchange;
    exchange->connection = connection;
    exchange->request.method = method;
    exchange->request.path = url && *url ? url : "/";
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, collectQuery, &exchange->request.query);
    exchange->request.contentType =
        mediaType(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE));
    exchange->request.clientAddress = clientAddress(connection, state->site.trustedProxies);
    exchange->request.id = requestIdFor(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "X-Request-Id"));
    exchange->request.received = Clock::now();
    // The connection rests (suspended) while its request is worked on, so its
    // descriptor stays this connection's until the answer is queued.
    if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
      const int fd = info->connect_fd;
      exchange->fd = fd;
      exchange->request.clientLeft = [fd] { return peerGone(fd); };
    }
    state->markBusy(connection, true);
    if (const char* tags = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH))
      exchange->request.ifNoneMatch = tags;
    if (const char* cookie = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_COOKIE))
      exchange->request.cookie = cookie;
    if (auto refusal = framingRefusal(connection)) {
      // Answered before the body, whose end is unknown: the connection closes after it.
      exchange->refused = true;
      refusal->headers.push_back({"Connection", "close"});
      return queueAnswer(connection, *exchange, *refusal);
    }
    if (const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
      unsigned long long declared = std::strtoull(length, nullptr, 10);
      if (declared > state->limits.maxBodyBytes) {
        // Answered before a byte of the body is read; MHD closes the connection after it.
        exchange->refused = true;
        state->note("http: refused a body of " + std::to_string(declared) + " bytes from " +
                    exchange->request.clientAddress);
        return queueAnswer(connection, *exchange, DevResponse::error(413, "too_large", "request body too large"));
      }
      exchange->declaredLength = static_cast<size_t>(declared);
      if (!state->reserve(*exchange, exchange->declaredLength)) {
        exchange->refused = true;
        state->note("http: busy, refused a body of " + std::to_string(declared) + " bytes from " +
                    exchange->request.clientAddress);
        return queueAnswer(connection, *exchange, busy());
      }
      exchange->request.body.reserve(exchange->declaredLength);
    }
    return MHD_YES;
  }
  if (exchange->refused) {
    *uploadSize = 0;
    return MHD_YES;
  }
  if (*uploadSize > 0) {
    if (exchange->request.body.size() + *uploadSize > state->limits.maxBodyBytes) {
      state->note("http: cut a body past " + std::to_string(state->limits.maxBodyBytes) + " bytes from " +
                  exchange->request.clientAddress);
      return MHD_NO;  // closes the connection; the rest is never read
    }
    const size_t size = exchange->request.body.size() + *uploadSize;
    if (size > exchange->reserved && !state->reserve(*exchange, size - exchange->reserved)) {
      state->note("http: busy, cut a body at " + std::to_string(size) + " bytes from " + exchange->request.clientAddress);
      return MHD_NO;
    }
    exchange->request.body.append(upload, *uploadSize);
    state->requestBytes += *uploadSize;
    *uploadSize = 0;
    return MHD_YES;
  }
  if (exchange->answered) {
    // The body is done with: its budget is free before the client reads the answer.
    state->releaseBudget(*exchange);
    return queueAnswer(connection, *exchange, exchange->response);
  }
  if (exchange->submitted) return MHD_YES;

  if (state->atOnce) {
    if (auto answer = state->atOnce(exchange->request)) {
      state->releaseBudget(*exchange);
      return queueAnswer(connection, *exchange, *answer);
    }
  }
  // The whole request is in: it no longer races its deadline while it is worked on.
  state->setDeadline(connection, Clock::time_point::max());
  std::lock_guard lock(state->submitMutex);
  if (state->stopping)
    return queueAnswer(connection, *exchange, DevResponse::error(503, "stopping", "the server is stopping"));
  exchange->submitted = true;
  MHD_suspend_connection(connection);
  g_thread_pool_push(state->isSlow(exchange->request) ? state->slowPool : state->pool, exchange, nullptr);
  return MHD_YES;
}

}  // namespace

unsigned slowThreadCount(const HttpLimits& limits) {
  return limits.slowWorkerThreads ? limits.slowWorkerThreads : 2 * std::max(1u, g_get_num_processors());
}

unsigned pollingThreadCount(const HttpLimits& limits) {
  return limits.pollingThreads ? limits.pollingThreads : std::max(1u, g_get_num_processors());
}

unsigned connectionsTheDescriptorsAllow(unsigned reserved) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 20;
  if (limit.rlim_cur <= reserved) return 1;
  return static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur - reserved, 1u << 20));
}

HttpFrontend::HttpFrontend() = default;

HttpFrontend::~HttpFrontend() { stop(); }

int HttpFrontend::port() const { return state_ ? state_->port : 0; }

bool HttpFrontend::start(int port, const std::string& certPem, const std::string& keyPem, const HttpLimits& limits,
                         Handler handler, IsSlow isSlow, Note note, std::string* error, const HttpSite& site,
                         AtOnce atOnce) {
  stop();
  auto state = std::make_unique<State>();
  state->limits = limits;
  state->site = site;
  state->handler = std::move(handler);
  state->isSlow = isSlow ? std::move(isSlow) : [](const DevRequest&) { return false; };
  state->atOnce = std::move(atOnce);
  state->note = note ? std::move(note) : [](const std::string&) {};
  const auto threads = static_cast<gint>(std::max(1u, limits.workerThreads));
  const auto slowThreads = static_cast<gint>(slowThreadCount(limits));
  GError* err = nullptr;
  state->pool = g_thread_pool_new(runOnWorker, state.get(), threads, TRUE, &err);
  if (state->pool) state->slowPool = g_thread_pool_new(runOnSlowWorker, state.get(), slowThreads, TRUE, &err);
  if (!state->slowPool) {
    if (error) *error = std::string("cannot start the worker threads: ") + err->message;
    g_error_free(err);
    if (state->pool) g_thread_pool_free(state->pool, TRUE, TRUE);
    return false;
  }

  sockaddr_storage address{};
  // ITC: a daemon with a thread pool can be quiesced (draining) only with it.
  unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_TLS | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG | MHD_USE_ITC;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, site.listenAddress.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
  } else if (inet_pton(AF_INET6, site.listenAddress.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    flags |= MHD_USE_IPv6;
  } else {
    if (error) *error = "listen address \"" + site.listenAddress + "\" is not an IP address";
    g_thread_pool_free(state->pool, TRUE, TRUE);
    g_thread_pool_free(state->slowPool, TRUE, TRUE);
    return false;
  }
  const unsigned pollers = pollingThreadCount(limits);
  // Each polling thread takes its share of the cap.
  const unsigned connections =
      std::max(pollers, limits.maxConnections ? limits.maxConnections : connectionsTheDescriptorsAllow(64 + 4 * pollers));
  state->daemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, onRequest, state.get(),
      // First, so that libmicrohttpd's earliest errors (reading the options) reach the log too.
      MHD_OPTION_EXTERNAL_LOGGER, logFromMhd, state.get(),
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
      MHD_OPTION_THREAD_POOL_SIZE, pollers,
      MHD_OPTION_HTTPS_MEM_CERT, certPem.c_str(),
      MHD_OPTION_HTTPS_MEM_KEY, keyPem.c_str(),
      MHD_OPTION_CONNECTION_LIMIT, connections,
      MHD_OPTION_LISTEN_BACKLOG_SIZE, static_cast<unsigned>(std::max(1u, limits.listenBacklog)),
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(std::max(1u, limits.idleTimeoutSeconds)),
      MHD_OPTION_NOTIFY_COMPLETED, requestCompleted, state.get(),
      MHD_OPTION_NOTIFY_CONNECTION, trackConnection, state.get(),
      MHD_OPTION_END);
  if (!state->daemon) {
    if (error)
      *error = "cannot listen on " + site.listenAddress + " port " + std::to_string(port) +
               " (port in use, address not of this machine, or bad certificate or key)";
    g_thread_pool_free(state->pool, TRUE, TRUE);
    g_thread_pool_free(state->slowPool, TRUE, TRUE);
    return false;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(state->daemon, MHD_DAEMON_INFO_BIND_PORT);
  state->port = info ? info->port : port;
  State* raw = state.get();
  state->reaper = std::thread([raw] { raw->reapLoop(); });
  state_ = std::move(state);
  return true;
}

void HttpFrontend::stop() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->submitMutex);
    state_->stopping = true;
  }
  // Requests being worked on finish and resume their connections first.
  g_thread_pool_free(state_->pool, FALSE, TRUE);
  g_thread_pool_free(state_->slowPool, FALSE, TRUE);
  MHD_stop_daemon(state_->daemon);
  if (state_->listener != MHD_INVALID_SOCKET) close(state_->listener);
  {
    std::lock_guard lock(state_->deadlineMutex);
    state_->reaperStop = true;
  }
  state_->deadlineWake.notify_all();
  state_->reaper.join();
  state_.reset();
}

void HttpFrontend::beginDrain() {
  if (!state_ || state_->draining.exchange(true)) return;
  // shutdown() rather than close(): the polling thread may still hold the
  // descriptor until the daemon stops. Connections waiting in the listen
  // queue are refused.
  MHD_socket listener = MHD_quiesce_daemon(state_->daemon);
  if (listener != MHD_INVALID_SOCKET) {
    shutdown(listener, SHUT_RDWR);
    state_->listener = listener;
  }
  // Connections resting between requests go now. One that has not sent its
  // first request yet (a client that has just connected) has a short while
  // to, so that a connection that is only held open does not hold up the exit.
  constexpr auto kFirstRequestGrace = std::chrono::seconds(2);
  const auto graceEnd = Clock::now() + kFirstRequestGrace;
  std::lock_guard lock(state_->deadlineMutex);
  for (auto& [connection, deadline] : state_->deadlines) {
    if (deadline.busy) continue;
    if (deadline.served > 0) State::cut(deadline);
    else deadline.due = std::min(deadline.due, graceEnd);
  }
}

size_t HttpFrontend::waitForConnections(std::chrono::steady_clock::time_point deadline) {
  if (!state_) return 0;
  std::unique_lock lock(state_->deadlineMutex);
  state_->closedWake.wait_until(lock, deadline, [this] { return state_->deadlines.empty(); });
  return state_->deadlines.size();
}

HttpGauges HttpFrontend::gauges() const {
  HttpGauges gauges;
  if (!state_) return gauges;
  {
    std::lock_guard lock(state_->deadlineMutex);
    gauges.connections = state_->deadlines.size();
  }
  gauges.requestBytes = state_->requestBytes;
  gauges.quickQueue = g_thread_pool_unprocessed(state_->pool);
  gauges.hashingQueue = g_thread_pool_unprocessed(state_->slowPool);
  gauges.draining = state_->draining;
  return gauges;
}

}  // namespace kelo
