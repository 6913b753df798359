/*
 * Runs "kelo serve" as a child process and sends HTTPS requests, turning GLib's asynchronous calls
 * into blocking ones by iterating a main context. start reads the child's output until a line
 * announces the address, which fills baseUrl_ and port_; stop signals the child and waits for its
 * end, as the destructor does too. Callbacks write into locals of the waiting function, so no wait
 * may return while its callback is still pending.
 */
#include "tests/support/DevServerProcess.h"

#include <csignal>
#include <string_view>

#include <gio/gio.h>
#include <libsoup/soup.h>

#ifndef KELO_BINARY_DIR
#define KELO_BINARY_DIR "build"
#endif

namespace kelo::test {

namespace {

// Iterates the thread-default context until *done or the deadline passes.
bool iterateUntil(const bool* done, double timeoutSeconds) {
  GMainContext* context = g_main_context_get_thread_default();
  if (!context) context = g_main_context_default();
  bool timedOut = false;
  // Wakes the blocking iteration below when nothing else does; 0.5 seconds becomes 500 ms.
  GSource* timer = g_timeout_source_new(static_cast<guint>(timeoutSeconds * 1000));
  g_source_set_callback(
      timer, [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timedOut, nullptr);
  g_source_attach(timer, context);
  while (!*done && !timedOut) g_main_context_iteration(context, TRUE);
  // Detaches the timer while timedOut still exists; the unref alone would leave it attached,
  // because the context holds its own reference.
  g_source_destroy(timer);
  g_source_unref(timer);
  return *done;
}

// Result of one asynchronous read. A failed read also sets eof, since it gives a null line just as
// the end of output does.
struct LineRead {
  bool done = false;
  std::string line;
  bool eof = false;
};

}  // namespace

HttpsReply httpsRequest(const std::string& url, const std::string& caFile, const std::string& method,
                        const std::string& body, const std::string& contentType, const HttpHeaders& headers) {
  HttpsReply reply;
  GError* err = nullptr;
  GTlsDatabase* db = g_tls_file_database_new(caFile.c_str(), &err);
  if (!db) {
    reply.error = err->message;
    g_error_free(err);
    return reply;
  }
  // The session keeps its own reference to db and checks server certificates against it, so only
  // chains leading to caFile are accepted.
  SoupSession* session = soup_session_new_with_options("tls-database", db, "timeout", 30u, nullptr);
  g_object_unref(db);
  SoupMessage* msg = soup_message_new(method.c_str(), url.c_str());
  if (!msg) {
    g_object_unref(session);
    reply.error = "bad URL " + url;
    return reply;
  }
  for (const auto& [name, value] : headers)
    soup_message_headers_append(soup_message_get_request_headers(msg), name.c_str(), value.c_str());
  // Methods other than GET and HEAD send a body even when it is empty.
  if (method != "GET" && method != "HEAD") {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    soup_message_set_request_body_from_bytes(msg, contentType.c_str(), bytes);
    g_bytes_unref(bytes);
  }
  // Lives on this stack frame, so the loop below must run until done is set.
  struct State {
    bool done = false;
    GBytes* bytes = nullptr;
    std::string error;
  } state;
  soup_session_send_and_read_async(
      session, msg, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        GError* e = nullptr;
        s->bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &e);
        if (e) {
          s->error = e->message;
          g_error_free(e);
        }
        s->done = true;
      },
      &state);
  // May be null, which g_main_context_iteration takes as the global default context.
  GMainContext* context = g_main_context_get_thread_default();
  while (!state.done) g_main_context_iteration(context, TRUE);
  reply.error = state.error;
  // Only transport failures set error: a 404 leaves it empty and arrives as status 404.
  if (state.error.empty()) {
    reply.status = static_cast<int>(soup_message_get_status(msg));
    if (const char* type = soup_message_headers_get_content_type(soup_message_get_response_headers(msg), nullptr))
      reply.contentType = type;
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, soup_message_get_response_headers(msg));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&it, &name, &value)) {
      std::string key = name;
      for (char& c : key) c = static_cast<char>(g_ascii_tolower(c));
      // Names are stored in lower case, so look up "content-type"; a repeated header keeps its
      // last value.
      reply.headers[key] = value;
    }
  }
  if (state.bytes) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(state.bytes, &size));
    reply.body.assign(data ? data : "", size);
    g_bytes_unref(state.bytes);
  }
  g_object_unref(msg);
  g_object_unref(session);
  return reply;
}

DevServerProcess::DevServerProcess(std::string settingsFile, std::vector<std::string> extraArgs)
    : settingsFile_(std::move(settingsFile)), extraArgs_(std::move(extraArgs)) {}

DevServerProcess::~DevServerProcess() { stop(); }

std::string DevServerProcess::keloBinary() {
  // A non-empty KELO_BIN overrides the build folder's binary.
  if (const char* env = g_getenv("KELO_BIN"); env && *env) return env;
  return std::string(KELO_BINARY_DIR) + "/bin/kelo";
}

bool DevServerProcess::start(double timeoutSeconds) {
  // A second call while a child is held changes nothing and starts no other one.
  if (process_) return true;
  std::string binary = keloBinary();
  std::vector<const char*> argv;
  // Launcher words come first, so the server runs as their argument. argv only borrows its
  // strings, which must outlive the spawn.
  for (auto& word : launcher_) argv.push_back(word.c_str());
  for (const char* word : {binary.c_str(), "serve", "--settings", settingsFile_.c_str()}) argv.push_back(word);
  for (auto& arg : extraArgs_) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  GError* err = nullptr;
  process_ = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &err);
  if (!process_) {
    error_ = std::string("cannot start ") + binary + ": " + err->message;
    g_error_free(err);
    return false;
  }
  GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
  static constexpr std::string_view kPrefix = "listening on ";
  bool listening = false;
  // Lines without the prefix are skipped, and each read gets the full timeout again, so the limit
  // applies per line and not to the whole start.
  while (!listening) {
    LineRead read;
    g_data_input_stream_read_line_async(
        out, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* r = static_cast<LineRead*>(data);
          gsize length = 0;
          char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
          if (line) {
            r->line.assign(line, length);
            g_free(line);
          } else {
            r->eof = true;
          }
          r->done = true;
        },
        &read);
    if (!iterateUntil(&read.done, timeoutSeconds)) {
      // The pending read keeps a pointer to `read`: cancel it by killing the child and waiting for the callback.
      g_subprocess_force_exit(process_);
      while (!read.done) iterateUntil(&read.done, 1);
      error_ = "kelo serve did not report that it listens";
      break;
    }
    if (read.eof) {
      error_ = "kelo serve exited before listening (see its standard error)";
      break;
    }
    if (read.line.rfind(kPrefix, 0) == 0) {
      baseUrl_ = read.line.substr(kPrefix.size());
      // The last colon is used because the scheme has one too: a URL ending in ":8443" gives 8443.
      // Without a port, atoi yields 0 and the start fails.
      auto colon = baseUrl_.rfind(':');
      port_ = colon == std::string::npos ? 0 : std::atoi(baseUrl_.c_str() + colon + 1);
      listening = port_ > 0;
      if (!listening) error_ = "unexpected line: " + read.line;
      if (!listening) break;
    }
  }
  g_object_unref(out);
  if (!listening) {
    // Reaps the child and clears process_, so start can be called again; error_ keeps the reason.
    stop(5);
    return false;
  }
  return true;
}

int DevServerProcess::stop(double timeoutSeconds) {
  signal(SIGTERM);
  return waitForExit(timeoutSeconds);
}

void DevServerProcess::signal(int number) {
  if (process_) g_subprocess_send_signal(process_, number);
}

// Returns the exit status only if the child exited by itself in time. No child, death by a signal
// and a forced kill all give -1. Afterwards process_ is null, so a repeated stop does nothing.
int DevServerProcess::waitForExit(double timeoutSeconds) {
  if (!process_) return -1;
  bool exited = false;
  g_subprocess_wait_async(
      process_, nullptr,
      [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; }, &exited);
  int status = -1;
  if (!iterateUntil(&exited, timeoutSeconds)) {
    g_subprocess_force_exit(process_);  // SIGKILL always ends it; the callback needs `exited`
    while (!exited) iterateUntil(&exited, 1);
  } else if (g_subprocess_get_if_exited(process_)) {
    status = g_subprocess_get_exit_status(process_);
  }
  g_object_unref(process_);
  process_ = nullptr;
  return status;
}

// Empty before the start and after the child has ended, when GLib reports no identifier.
std::string DevServerProcess::pid() const {
  const char* id = process_ ? g_subprocess_get_identifier(process_) : nullptr;
  return id ? id : "";
}

}  // namespace kelo::test
