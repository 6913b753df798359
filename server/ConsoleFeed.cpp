/*
 * Fans stored log records out to open streams from one polling thread. Each round reads the store
 * once, from the lowest position among the streams, and appends to each stream's buffer the rows
 * above its own position. The connection drains that buffer with read and leaves a callback with
 * whenReady once it is empty. The feed's mutex guards the list of streams and the closed flag; a
 * stream's own mutex guards its buffer, flags and callback. The store is read without the feed's
 * mutex, so opening a stream does not wait for a query.
 */
#include "server/ConsoleFeed.h"

#include <algorithm>
#include <functional>
#include <limits>

#include <nlohmann/json.hpp>

#include "server/Store.h"

namespace kelo {

namespace {

constexpr auto kPollEvery = std::chrono::milliseconds(250);
// The limit of the one query shared by the streams: a stream far behind catches up over several
// rounds.
constexpr int64_t kRowsPerPoll = 500;
// Bytes a stream may hold for a client that does not read; past it the stream
// ends (the page reconnects from the last event it has).
constexpr size_t kMaxHeld = 1 << 20;

}  // namespace

// The buffer between the feed, which sends, and a connection, which reads. ended_ means that no
// more text is taken; gone_ means that the connection has left and the feed may drop the stream.
class ConsoleFeed::Stream : public DevStream {
 public:
  Stream(int64_t after, std::function<bool()> allowed) : after_(after), allowed_(std::move(allowed)) {}

  Read read(std::string& out, size_t max) override {
    std::lock_guard lock(mutex_);
    // Held text is handed out before the end is reported, so what was queued before the end can
    // still be read.
    if (!held_.empty()) {
      out = held_.substr(0, max);
      held_.erase(0, out.size());
      return Read::data;
    }
    return ended_ ? Read::ended : Read::nothing;
  }

  void whenReady(std::function<void()> wake) override {
    {
      std::lock_guard lock(mutex_);
      // Text may have come since read returned nothing, so the state is looked at again under the
      // lock. Without this the callback could wait for a send that has already happened.
      if (held_.empty() && !ended_ && !gone_) {
        wake_ = std::move(wake);
        return;
      }
      if (gone_) return;
    }
    // Called after the lock is released: a callback that reads at once would otherwise block on
    // mutex_.
    wake();
  }

  void closed() override {
    std::lock_guard lock(mutex_);
    gone_ = true;
    wake_ = nullptr;
  }

  // Adds `text` (or ends the stream: `end`); wakes its connection.
  void send(const std::string& text, bool end = false) {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      if (ended_ || gone_) return;
      held_ += text;
      // The text that crosses the limit is still kept; it is the next send that is refused.
      if (end || held_.size() > kMaxHeld) ended_ = true;
      // A callback is used once. It is taken out here, and cleared explicitly because a moved-from
      // function has no specified content.
      wake = std::move(wake_);
      wake_ = nullptr;
    }
    if (wake) wake();
  }

  bool gone() {
    std::lock_guard lock(mutex_);
    return gone_;
  }

  int64_t after_;  // the feed's thread only
  const std::function<bool()> allowed_;

 private:
  std::mutex mutex_;
  std::string held_;
  bool ended_ = false;
  bool gone_ = false;
  std::function<void()> wake_;
};

ConsoleFeed::ConsoleFeed(Store& store, size_t maxStreams, std::chrono::milliseconds heartbeat)
    : store_(store), maxStreams_(maxStreams), heartbeat_(heartbeat) {
  // Started last, when the members are initialised, because run() uses them at once.
  thread_ = std::thread([this] { run(); });
}

ConsoleFeed::~ConsoleFeed() { close(); }

std::shared_ptr<DevStream> ConsoleFeed::open(int64_t after, std::function<bool()> allowed) {
  std::lock_guard lock(mutex_);
  // Streams whose connection has left are dropped first, so that they do not count against the
  // cap.
  streams_.erase(std::remove_if(streams_.begin(), streams_.end(), [](auto& s) { return s->gone(); }), streams_.end());
  if (closed_ || streams_.size() >= maxStreams_) return nullptr;
  auto stream = std::make_shared<Stream>(after, std::move(allowed));
  // The first bytes go at once: the browser knows the stream is open.
  stream->send("retry: 1000\n\n");
  streams_.push_back(stream);
  wake_.notify_all();
  return stream;
}

size_t ConsoleFeed::streams() {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::count_if(streams_.begin(), streams_.end(), [](auto& s) { return !s->gone(); }));
}

void ConsoleFeed::close() {
  std::vector<std::shared_ptr<Stream>> ending;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ending.swap(streams_);
  }
  wake_.notify_all();
  // poll() works on its own copy of the list, so emptying streams_ does not stop a round in
  // progress; the join does. Only then are the streams ended. On a second call the thread is no
  // longer joinable and the list is empty.
  if (thread_.joinable()) thread_.join();
  for (auto& stream : ending) stream->send("", true);
}

std::string ConsoleFeed::eventJson(const std::vector<std::optional<std::string>>& row) {
  static const char* const names[] = {"id", "received", "app", "channel", "device", "machine", "name", "data", "time",
                                      "batch"};
  nlohmann::json event = nlohmann::json::object();
  for (size_t i = 0; i < row.size() && i < std::size(names); ++i) {
    // The first two columns become numbers, the others text or null. The names go by position, so
    // they have to follow the column order of the query.
    if (i < 2)
      event[names[i]] = storeInteger(row[i]);
    else
      event[names[i]] = row[i] ? nlohmann::json(*row[i]) : nlohmann::json();
  }
  // Text from a device may not be valid UTF-8: it is replaced, never refused.
  return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void ConsoleFeed::poll() {
  std::vector<std::shared_ptr<Stream>> streams;
  {
    std::lock_guard lock(mutex_);
    streams_.erase(std::remove_if(streams_.begin(), streams_.end(), [](auto& s) { return s->gone(); }), streams_.end());
    streams = streams_;
  }
  // A stream whose session has ended ends too.
  streams.erase(std::remove_if(streams.begin(), streams.end(),
                               [](auto& s) {
                                 // An empty function sets no condition. The feed's mutex is free
                                 // here, so the callback can take a lock of its own, as the
                                 // session lookup does.
                                 if (!s->allowed_ || s->allowed_()) return false;
                                 s->send("", true);
                                 return true;
                               }),
                streams.end());
  if (streams.empty()) return;
  // With streams at 10 and 40 the query starts after 10, and the second stream skips the rows up
  // to 40.
  int64_t after = std::numeric_limits<int64_t>::max();
  for (auto& stream : streams) after = std::min(after, stream->after_);
  StoreResult rows = store_.session()->run(Statement::selectLogsAfter, {after, kRowsPerPoll});
  if (rows.status != StoreResult::ok) return;
  for (auto& stream : streams) {
    std::string text;
    for (auto& row : rows.rows) {
      const int64_t id = storeInteger(row[0]);
      // Rows have to come in ascending id order: after_ moves to each id taken, and a lower one
      // following it would be skipped.
      if (id <= stream->after_) continue;
      // The blank line ends the event. JSON escapes line breaks inside strings, so the document
      // stays on a single data line.
      text += "id: " + std::to_string(id) + "\ndata: " + eventJson(row) + "\n\n";
      stream->after_ = id;
    }
    if (!text.empty()) stream->send(text);
  }
}

void ConsoleFeed::run() {
  auto lastBeat = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  while (!closed_) {
    // Without streams the thread sleeps until open() or close() wakes it; with streams it waits
    // out the polling period, which only closing cuts short.
    if (streams_.empty())
      wake_.wait(lock, [this] { return closed_ || !streams_.empty(); });
    else
      wake_.wait_for(lock, kPollEvery, [this] { return closed_; });
    if (closed_) break;
    lock.unlock();
    poll();
    if (std::chrono::steady_clock::now() - lastBeat >= heartbeat_) {
      lastBeat = std::chrono::steady_clock::now();
      std::vector<std::shared_ptr<Stream>> streams;
      {
        // Copied so that the sends below, which may run connection callbacks, happen without the
        // feed's mutex.
        std::lock_guard copy(mutex_);
        streams = streams_;
      }
      for (auto& stream : streams) stream->send(":\n\n");
    }
    lock.lock();
  }
}

}  // namespace kelo
