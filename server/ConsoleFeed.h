#pragma once
// The console's live event streams (server-sent events). One thread of its
// own reads the log records stored since the last look (every quarter of a
// second, only while a stream is open; records of other server processes
// sharing the database come too) and hands each stream what it has not had.
// A stream holds a connection but no thread: its connection rests until
// there is something to send. Streams are capped; each sends a comment line
// now and then so that an idle connection is not taken for a dead one, and
// one whose client does not read is ended once it holds too much.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/DevMessages.h"

namespace kelo {

class Store;

class ConsoleFeed {
 public:
  // At most `maxStreams` at once; a comment every `heartbeat`.
  ConsoleFeed(Store& store, size_t maxStreams, std::chrono::milliseconds heartbeat);
  ~ConsoleFeed();
  ConsoleFeed(const ConsoleFeed&) = delete;
  ConsoleFeed& operator=(const ConsoleFeed&) = delete;

  // A stream of the log records stored after the record `after`, for as long
  // as `allowed` holds (asked on the feed's thread: the operator's session is
  // still valid); nothing when streams are at their cap or the feed is closed.
  std::shared_ptr<DevStream> open(int64_t after, std::function<bool()> allowed);
  // Ends every stream (their connections finish and close) and refuses new
  // ones; returns once no stream will be woken again. Safe to call twice.
  void close();
  size_t streams();

  // The event of a record row (Statement::selectRecentLogs' columns) as JSON.
  static std::string eventJson(const std::vector<std::optional<std::string>>& row);

  class Stream;

 private:
  void run();
  void poll();

  Store& store_;
  const size_t maxStreams_;
  const std::chrono::milliseconds heartbeat_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool closed_ = false;
  std::vector<std::shared_ptr<Stream>> streams_;
  std::thread thread_;
};

}  // namespace kelo
