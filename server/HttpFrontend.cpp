#include "server/HttpFrontend.h"

#include <arpa/inet.h>
#include <glib.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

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
  bool tooLarge = false;   // refused from Content-Length, before the body
  bool submitted = false;  // handed to a worker
  bool answered = false;   // the worker's answer is in
};

// The time a connection has to deliver its next complete request.
struct Deadline {
  int fd = -1;
  Clock::time_point due = Clock::time_point::max();
  bool cut = false;
};

}  // namespace

struct HttpFrontend::State {
  MHD_Daemon* daemon = nullptr;
  GThreadPool* pool = nullptr;
  GThreadPool* slowPool = nullptr;
  HttpLimits limits;
  Handler handler;
  IsSlow isSlow;
  Note note;
  int port = 0;

  std::mutex submitMutex;  // guards `stopping` against pushes into a pool being freed
  bool stopping = false;

  std::mutex deadlineMutex;
  std::condition_variable deadlineWake;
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
      for (auto& [connection, deadline] : deadlines) {
        if (deadline.cut || deadline.due > now) continue;
        deadline.cut = true;
        shutdown(deadline.fd, SHUT_RDWR);
      }
    }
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
  }
}

void requestCompleted(void* cls, MHD_Connection* connection, void** slot, MHD_RequestTerminationCode) {
  auto* state = static_cast<State*>(cls);
  delete static_cast<Exchange*>(*slot);
  *slot = nullptr;
  // The connection may carry another request: its time starts now.
  state->setDeadline(connection, Clock::now() + state->requestTimeout());
}

MHD_Result collectQuery(void* cls, MHD_ValueKind, const char* key, const char* value) {
  if (key) (*static_cast<std::map<std::string, std::string>*>(cls))[key] = value ? value : "";
  return MHD_YES;
}

std::string clientAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (!info || !info->client_addr) return "";
  char text[INET6_ADDRSTRLEN] = "";
  if (info->client_addr->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(info->client_addr)->sin_addr, text, sizeof text);
  else if (info->client_addr->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(info->client_addr)->sin6_addr, text, sizeof text);
  return text;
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

MHD_Result queueAnswer(MHD_Connection* connection, const DevResponse& answer) {
  MHD_Response* response =
      MHD_create_response_from_buffer(answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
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
    exchange->request.clientAddress = clientAddress(connection);
    if (const char* tags = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH))
      exchange->request.ifNoneMatch = tags;
    if (const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
      unsigned long long declared = std::strtoull(length, nullptr, 10);
      if (declared > state->limits.maxBodyBytes) {
        // Answered before a byte of the body is read; MHD closes the connection after it.
        exchange->tooLarge = true;
        state->note("http: refused a body of " + std::to_string(declared) + " bytes from " +
                    exchange->request.clientAddress);
        return queueAnswer(connection, DevResponse::error(413, "too_large", "request body too large"));
      }
      exchange->declaredLength = static_cast<size_t>(declared);
      exchange->request.body.reserve(exchange->declaredLength);
    }
    return MHD_YES;
  }
  if (exchange->tooLarge) {
    *uploadSize = 0;
    return MHD_YES;
  }
  if (*uploadSize > 0) {
    if (exchange->request.body.size() + *uploadSize > state->limits.maxBodyBytes) {
      state->note("http: cut a body past " + std::to_string(state->limits.maxBodyBytes) + " bytes from " +
                  exchange->request.clientAddress);
      return MHD_NO;  // closes the connection; the rest is never read
    }
    exchange->request.body.append(upload, *uploadSize);
    *uploadSize = 0;
    return MHD_YES;
  }
  if (exchange->answered) return queueAnswer(connection, exchange->response);
  if (exchange->submitted) return MHD_YES;

  // The whole request is in: it no longer races its deadline while it is worked on.
  state->setDeadline(connection, Clock::time_point::max());
  std::lock_guard lock(state->submitMutex);
  if (state->stopping) return queueAnswer(connection, DevResponse::error(503, "stopping", "the server is stopping"));
  exchange->submitted = true;
  MHD_suspend_connection(connection);
  g_thread_pool_push(state->isSlow(exchange->request) ? state->slowPool : state->pool, exchange, nullptr);
  return MHD_YES;
}

}  // namespace

unsigned slowThreadCount(const HttpLimits& limits) {
  return limits.slowWorkerThreads ? limits.slowWorkerThreads : 2 * std::max(1u, g_get_num_processors());
}

HttpFrontend::HttpFrontend() = default;

HttpFrontend::~HttpFrontend() { stop(); }

int HttpFrontend::port() const { return state_ ? state_->port : 0; }

bool HttpFrontend::start(int port, const std::string& certPem, const std::string& keyPem, const HttpLimits& limits,
                         Handler handler, IsSlow isSlow, Note note, std::string* error) {
  stop();
  auto state = std::make_unique<State>();
  state->limits = limits;
  state->handler = std::move(handler);
  state->isSlow = isSlow ? std::move(isSlow) : [](const DevRequest&) { return false; };
  state->note = note ? std::move(note) : [](const std::string&) {};
  const auto threads = static_cast<gint>(std::max(1u, limits.workerThreads));
  const auto slowThreads = static_cast<gint>(slowThreadCount(limits));
  GError* err = nullptr;
  state->pool = g_thread_pool_new(runOnWorker, state.get(), threads, TRUE, &err);
  if (state->pool) state->slowPool = g_thread_pool_new(runOnWorker, state.get(), slowThreads, TRUE, &err);
  if (!state->slowPool) {
    if (error) *error = std::string("cannot start the worker threads: ") + err->message;
    g_error_free(err);
    if (state->pool) g_thread_pool_free(state->pool, TRUE, TRUE);
    return false;
  }

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_TLS | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
  state->daemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, onRequest, state.get(),
      MHD_OPTION_SOCK_ADDR, &address,
      MHD_OPTION_HTTPS_MEM_CERT, certPem.c_str(),
      MHD_OPTION_HTTPS_MEM_KEY, keyPem.c_str(),
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(std::max(1u, limits.maxConnections)),
      MHD_OPTION_LISTEN_BACKLOG_SIZE, static_cast<unsigned>(std::max(1u, limits.listenBacklog)),
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(std::max(1u, limits.idleTimeoutSeconds)),
      MHD_OPTION_NOTIFY_COMPLETED, requestCompleted, state.get(),
      MHD_OPTION_NOTIFY_CONNECTION, trackConnection, state.get(),
      MHD_OPTION_EXTERNAL_LOGGER, logFromMhd, state.get(),
      MHD_OPTION_END);
  if (!state->daemon) {
    if (error) *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + " (port in use, or bad certificate or key)";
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
  {
    std::lock_guard lock(state_->deadlineMutex);
    state_->reaperStop = true;
  }
  state_->deadlineWake.notify_all();
  state_->reaper.join();
  state_.reset();
}

}  // namespace kelo
