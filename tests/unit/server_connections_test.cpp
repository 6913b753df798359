// The development server under clients that hold on: idle and trickling
// connections, more connections than it may take or than it has descriptors
// for, bodies over the limit (declared and chunked), and several requests in
// flight on one connection.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "sdk/util/EncryptTool.h"
#include "server/DevServer.h"
#include "server/HttpFrontend.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/RawTlsClient.h"
#include "tests/support/TestSettings.h"

namespace {

using Clock = std::chrono::steady_clock;
using kelo::test::connectTcp;
using kelo::test::RawTlsClient;

// Whether the peer closed `fd` within `limit` (reading and dropping whatever arrives).
bool closedWithin(int fd, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  char buffer[4096];
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
    if (poll(&p, 1, std::max(left, 1)) <= 0) continue;
    if (recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
  }
  return false;
}

long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

class ServerConnectionsTest : public ::testing::Test {
 protected:
  void start(const std::function<void(kelo::HttpLimits&)>& adjust) {
    startWith([&](kelo::DevServerOptions& options) { adjust(options.http); });
  }
  void startWith(const std::function<void(kelo::DevServerOptions&)>& adjust) {
    kelo::DevServerOptions options;
    options.port = 0;
    options.logFile = settings_.dir() + "/requests.log";
    adjust(options);
    server_ = std::make_unique<kelo::DevServer>();
    std::string error;
    ASSERT_TRUE(server_->start(settings_.settings(), settings_.serverSettings(), options, &error)) << error;
  }
  int getStatus(const std::string& pathAndQuery = "/template/cache.php?name=none") {
    auto reply = kelo::test::httpsRequest(server_->baseUrl() + pathAndQuery, *settings_.settings().caFile);
    EXPECT_EQ(reply.error, "");
    return reply.status;
  }

  kelo::test::TestSettings settings_;
  std::unique_ptr<kelo::DevServer> server_;
};

TEST_F(ServerConnectionsTest, IdleConnectionsPastTheCapAreTimedOutAndRequestsSucceedAgain) {
  start([](kelo::HttpLimits& l) {
    l.maxConnections = 8;
    l.idleTimeoutSeconds = 3;  // short, yet long enough for a TLS handshake on a busy machine
  });
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(connectTcp(server_->port()));
  // The first 8 hold every slot; the request waits in the listen queue until
  // the idle ones are timed out, then it is served.
  EXPECT_EQ(getStatus(), 404);
  EXPECT_TRUE(closedWithin(idle[0], std::chrono::seconds(10)));
  for (int fd : idle) close(fd);
  EXPECT_EQ(getStatus(), 404);
}

TEST_F(ServerConnectionsTest, ARequestMustArriveWholeBeforeItsDeadlineEvenWhenBytesKeepComing) {
  start([](kelo::HttpLimits& l) {
    l.idleTimeoutSeconds = 60;
    l.requestTimeoutSeconds = 3;  // short, yet long enough for a whole request on a busy machine
  });
  RawTlsClient client(server_->port());
  ASSERT_TRUE(client.connected());
  const std::string request = "GET /template/cache.php?name=none HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " +
                              std::string(600, 'a') + "\r\n\r\n";
  // One byte whenever 100 ms pass without an answer: never idle, never done.
  const auto begin = Clock::now();
  size_t sent = 0;
  bool closed = false;
  while (!closed && sent < request.size() && Clock::now() - begin < std::chrono::seconds(40)) {
    if (!client.write(request.substr(sent++, 1))) break;
    closed = closedWithin(client.fd(), std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(closed || sent < request.size()) << "the trickle was served to its end";
  EXPECT_LT(Clock::now() - begin, std::chrono::seconds(40));
  EXPECT_LT(sent, request.size());
  // Requests that come at once are not affected.
  EXPECT_EQ(getStatus(), 404);
}

TEST_F(ServerConnectionsTest, BodiesOverTheLimitAreRefusedBeforeTheyAreRead) {
  start([](kelo::HttpLimits& l) { l.maxBodyBytes = 1 << 20; });
  struct Case {
    const char* what;
    std::string headers;
    std::function<std::string(size_t)> piece;  // the body piece of `size` bytes as sent
  };
  const std::string piece(64 * 1024, 'x');
  const std::vector<Case> cases = {
      {"declared 1.5 GB", "Content-Length: 1500000000\r\n", [&](size_t) { return piece; }},
      {"chunked without end", "Transfer-Encoding: chunked\r\n",
       [&](size_t size) {
         char head[32];
         std::snprintf(head, sizeof head, "%zx\r\n", size);
         return head + piece + "\r\n";
       }},
  };
  for (const auto& c : cases) {
    long before = residentKb();
    RawTlsClient client(server_->port());
    ASSERT_TRUE(client.connected()) << c.what;
    ASSERT_TRUE(client.write("POST /index.php?r=log/logs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n" +
                             c.headers + "\r\n"))
        << c.what;
    // Up to 256 MB offered; the server stops taking it near the limit.
    size_t sent = 0;
    while (sent < (256u << 20) && client.write(c.piece(piece.size()))) sent += piece.size();
    std::string answer = client.readUntil([](const std::string&) { return false; }, std::chrono::seconds(5));
    EXPECT_LT(sent, 64u << 20) << c.what;
    EXPECT_EQ(answer.find("200 OK"), std::string::npos) << c.what;
    if (c.headers.rfind("Content-Length", 0) == 0) {
      EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << c.what << answer;
    }
    EXPECT_LT(residentKb() - before, 32 * 1024) << c.what;
  }
  EXPECT_EQ(getStatus(), 404);
}

TEST_F(ServerConnectionsTest, AnswersOfOneConnectionLeaveInTheOrderOfItsRequests) {
  start([](kelo::HttpLimits& l) { l.workerThreads = 4; });
  RawTlsClient client(server_->port());
  ASSERT_TRUE(client.connected());
  // A login (a slow password hash) then a quick 404, sent together.
  const std::string body = R"({"username":"nobody","password":"secret12"})";
  ASSERT_TRUE(client.write("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body +
                           "GET /template/cache.php?name=none HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  std::string answers = client.readUntil(
      [](const std::string& text) { return text.find("HTTP/1.1 404") != std::string::npos; }, std::chrono::seconds(30));
  size_t login = answers.find("HTTP/1.1 401");
  size_t missing = answers.find("HTTP/1.1 404");
  ASSERT_NE(login, std::string::npos) << answers;
  ASSERT_NE(missing, std::string::npos) << answers;
  EXPECT_LT(login, missing);
}

TEST_F(ServerConnectionsTest, PipelinedRequestsAreAllAnsweredInOrderAtOnce) {
  start([](kelo::HttpLimits& l) { l.idleTimeoutSeconds = 120; });
  RawTlsClient client(server_->port());
  ASSERT_TRUE(client.connected());
  // More than the server reads at once.
  const int count = 200;
  std::string requests;
  for (int i = 0; i < count; ++i)
    requests += "GET /template/cache.php?name=p" + std::to_string(i) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_TRUE(client.write(requests));
  auto answered = [](const std::string& text) {
    size_t count = 0;
    for (size_t at = text.find("HTTP/1.1 404"); at != std::string::npos; at = text.find("HTTP/1.1 404", at + 1)) ++count;
    return count;
  };
  // Far less than the idle cut-off: the answers do not wait for it.
  std::string answers = client.readUntil([&](const std::string& text) { return answered(text) == count; },
                                         std::chrono::seconds(20));
  EXPECT_EQ(answered(answers), size_t{count});
  // The connection is still open for more.
  ASSERT_TRUE(client.write("GET /template/cache.php?name=five HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  answers = client.readUntil([&](const std::string& text) { return answered(text) == 1; }, std::chrono::seconds(20));
  EXPECT_EQ(answered(answers), 1u) << answers;
}

TEST_F(ServerConnectionsTest, TransferCodingsOtherThanChunkedAreRefusedAtOnce) {
  start([](kelo::HttpLimits& l) { l.idleTimeoutSeconds = 120; });
  struct Case {
    const char* headers;
    const char* status;
  };
  const Case cases[] = {
      {"Transfer-Encoding: xchunked\r\nContent-Length: 4\r\n", "HTTP/1.1 501"},
      {"Transfer-Encoding: gzip\r\nContent-Length: 4\r\n", "HTTP/1.1 501"},
      {"Transfer-Encoding: gzip, chunked\r\n", "HTTP/1.1 501"},
      {"Transfer-Encoding: xchunked\r\n", "HTTP/1.1 501"},
      // Two framings at once: which one a proxy in front believed is unknown.
      {"Transfer-Encoding: chunked\r\nContent-Length: 4\r\n", "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    RawTlsClient client(server_->port());
    ASSERT_TRUE(client.connected()) << c.headers;
    // The body never comes: the answer must not wait for it.
    ASSERT_TRUE(client.write(std::string("POST /index.php?r=log/logs HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                         "Content-Type: text/plain\r\n") + c.headers + "\r\n"));
    std::string answer = client.readUntil(
        [](const std::string& text) { return text.find("\r\n\r\n") != std::string::npos; }, std::chrono::seconds(20));
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.headers << answer;
    EXPECT_TRUE(closedWithin(client.fd(), std::chrono::seconds(20))) << c.headers;
  }
  EXPECT_EQ(getStatus(), 404);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// The HTTP side alone, with a handler that holds "/held" until released: the
// test knows which request the server has in hand when it sends the next.
class HeldFrontend {
 public:
  // Paths beginning with /memory are answered at once (HttpFrontend::AtOnce);
  // /slow goes to the hashing pool; /held waits for release() on a worker.
  explicit HeldFrontend(const kelo::HttpLimits& limits) {
    auto handler = [this](const kelo::DevRequest& r) {
      std::unique_lock lock(mutex_);
      ++entered_;
      changed_.notify_all();
      if (r.path == "/held") changed_.wait(lock, [&] { return released_; });
      if (r.path == "/slow" || r.path == "/quick") niceness_[r.path] = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
      return kelo::DevResponse::json(200, "{\"path\":\"" + r.path + "\",\"bytes\":" + std::to_string(r.body.size()) + "}");
    };
    auto isSlow = [](const kelo::DevRequest& r) { return r.path == "/slow"; };
    auto atOnce = [](const kelo::DevRequest& r) -> std::optional<kelo::DevResponse> {
      if (r.path.rfind("/memory", 0) != 0) return std::nullopt;
      kelo::DevResponse answer;
      answer.sharedBody = std::make_shared<const std::string>("{\"path\":\"" + r.path + "\",\"at_once\":true}");
      return answer;
    };
    std::string error;
    started_ = frontend_.start(0, readFile(*settings_.serverSettings().tlsCertFile),
                               readFile(*settings_.serverSettings().tlsKeyFile), limits, handler, isSlow, nullptr,
                               &error, {}, atOnce);
    EXPECT_TRUE(started_) << error;
  }
  ~HeldFrontend() { release(); }
  bool started() const { return started_; }
  int port() const { return frontend_.port(); }
  // Waits (bounded) until `count` requests have reached the handler.
  bool waitEntered(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return entered_ >= count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // The nice value of the thread that answered `path` (/slow or /quick); -100 before.
  int nicenessOf(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = niceness_.find(path);
    return it == niceness_.end() ? -100 : it->second;
  }

 private:
  kelo::test::TestSettings settings_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool released_ = false;
  std::map<std::string, int> niceness_;
  bool started_ = false;
  kelo::HttpFrontend frontend_;  // last: stopped before the handler's state goes
};

TEST(HttpPipeliningTest, RequestsSentWhileOneIsWorkedOnAreAnsweredInOrderAtOnce) {
  kelo::HttpLimits limits;
  limits.idleTimeoutSeconds = 120;  // far beyond the read limit below: the answers cannot wait for it
  HeldFrontend server(limits);
  ASSERT_TRUE(server.started());
  RawTlsClient client(server.port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.write("GET /held HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(server.waitEntered(1));
  // These reach the server's socket while the first is with the handler.
  ASSERT_TRUE(client.write("GET /second HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(client.write("POST /third HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello"
                           "GET /fourth HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  server.release();
  std::string answers = client.readUntil(
      [](const std::string& text) { return text.find("/fourth") != std::string::npos; }, std::chrono::seconds(10));
  ASSERT_EQ(countOf(answers, "HTTP/1.1 200"), 4u) << answers;
  size_t at = 0;
  for (const char* path : {"/held", "/second", "/third", "/fourth"}) {
    size_t found = answers.find(std::string("\"path\":\"") + path + "\"", at);
    EXPECT_NE(found, std::string::npos) << path << " out of order: " << answers;
    at = found == std::string::npos ? at : found;
  }
  EXPECT_NE(answers.find("\"bytes\":5"), std::string::npos) << answers;
}

// An answer held in memory is given by the polling thread: it does not wait
// for a worker while every worker is busy, and on a connection it still
// leaves after the answers of the requests before it.
TEST(HttpAtOnceTest, AnswersFromMemoryNeedNoWorkerAndKeepTheirConnectionsOrder) {
  kelo::HttpLimits limits;
  limits.workerThreads = 1;
  HeldFrontend server(limits);
  ASSERT_TRUE(server.started());
  RawTlsClient held(server.port());
  ASSERT_TRUE(held.write("GET /held HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(server.waitEntered(1));  // the one worker is taken
  // A connection of its own: answered while the worker is held.
  RawTlsClient other(server.port());
  ASSERT_TRUE(other.write("GET /memory/package HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  kelo::test::RawAnswer answer = other.readAnswer(std::chrono::seconds(20));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"path":"/memory/package","at_once":true})");
  EXPECT_EQ(answer.headers["content-length"], std::to_string(answer.body.size()));
  // Behind the held request on its connection: it waits for the answer before it.
  ASSERT_TRUE(held.write("GET /memory/second HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  server.release();
  std::string answers = held.readUntil(
      [](const std::string& t) { return t.find("/memory/second") != std::string::npos; }, std::chrono::seconds(20));
  const size_t first = answers.find("\"path\":\"/held\"");
  ASSERT_NE(first, std::string::npos) << answers;
  EXPECT_NE(answers.find("\"path\":\"/memory/second\"", first), std::string::npos) << answers;
}

// A small answer leaves in one TLS record with its headers, whether the
// polling thread or a worker gave it: the client wakes once for it, not for
// the headers and again for the body.
TEST(HttpAtOnceTest, ASmallAnswerLeavesInOneRecordWithItsHeaders) {
  HeldFrontend server(kelo::HttpLimits{});
  ASSERT_TRUE(server.started());
  RawTlsClient client(server.port());
  ASSERT_TRUE(client.connected());
  for (const std::string path : {"/memory/package", "/quick", "/memory/again"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(client.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const std::string record = client.readRecord(std::chrono::seconds(20));
    EXPECT_EQ(record.rfind("HTTP/1.1 200", 0), 0u) << record;
    const size_t headersEnd = record.find("\r\n\r\n");
    ASSERT_NE(headersEnd, std::string::npos) << record;
    const std::string body = record.substr(headersEnd + 4);
    EXPECT_EQ(body.rfind("{\"path\":\"" + path + "\"", 0), 0u) << record;
    EXPECT_EQ(body.back(), '}') << record;
  }
}

// Password hashing runs below the other threads, so that logins cannot take
// the cores from the answers that need a moment of one.
TEST(HttpAtOnceTest, TheHashingPoolRunsAtALowerPriority) {
  HeldFrontend server(kelo::HttpLimits{});
  ASSERT_TRUE(server.started());
  const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  for (const char* path : {"/slow", "/quick"}) {
    RawTlsClient client(server.port());
    ASSERT_TRUE(client.write(std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_EQ(client.readAnswer(std::chrono::seconds(20)).status, 200) << path;
  }
  EXPECT_EQ(server.nicenessOf("/quick"), base);
  EXPECT_EQ(server.nicenessOf("/slow"), std::min(base + 10, 19));
}

// A request that announces its body and waits for the server's word before
// sending it: the headers' answer ("100 Continue" or a refusal).
std::string announceBody(RawTlsClient& client, const std::string& framing) {
  if (!client.write("POST /index.php?r=log/logs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
                    "Expect: 100-continue\r\n" + framing + "\r\n"))
    return "";
  return client.readUntil([](const std::string& text) { return text.find("\r\n\r\n") != std::string::npos; },
                          std::chrono::seconds(20));
}

TEST_F(ServerConnectionsTest, RequestBodiesTogetherStayWithinTheBudget) {
  start([](kelo::HttpLimits& l) {
    l.maxBodyBytes = 1 << 20;
    l.maxBytesInFlight = 1 << 20;
  });
  auto length = [](size_t bytes) { return "Content-Length: " + std::to_string(bytes) + "\r\n"; };
  RawTlsClient first(server_->port()), second(server_->port()), small(server_->port()), later(server_->port()),
      chunked(server_->port());
  EXPECT_EQ(announceBody(first, length(700000)).rfind("HTTP/1.1 100", 0), 0u);
  // Past the budget: refused from its headers, and told when to come back.
  std::string refused = announceBody(second, length(700000));
  EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused;
  EXPECT_NE(refused.find("Retry-After: 1\r\n"), std::string::npos) << refused;
  EXPECT_TRUE(closedWithin(second.fd(), std::chrono::seconds(20)));
  EXPECT_EQ(announceBody(small, length(300000)).rfind("HTTP/1.1 100", 0), 0u);
  // The first body arrives and is answered (it is no log upload): its share is free again.
  ASSERT_TRUE(first.write(std::string(700000, 'x')));
  std::string answer = first.readUntil([](const std::string& t) { return t.find("\r\n\r\n") != std::string::npos; },
                                       std::chrono::seconds(20));
  EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer;
  EXPECT_EQ(announceBody(later, length(700000)).rfind("HTTP/1.1 100", 0), 0u);
  // A chunked body is counted as it comes and cut where the budget ends.
  EXPECT_EQ(announceBody(chunked, "Transfer-Encoding: chunked\r\n").rfind("HTTP/1.1 100", 0), 0u);
  const std::string piece = "10000\r\n" + std::string(0x10000, 'y') + "\r\n";
  for (int i = 0; i < 8 && chunked.write(piece); ++i) {
  }
  EXPECT_TRUE(closedWithin(chunked.fd(), std::chrono::seconds(20)));
  // Quick requests without a body are never refused.
  EXPECT_EQ(getStatus(), 404);
}

// A log upload (one record) sent as from behind a proxy, and its status.
int uploadVia(int port, const kelo::Settings& settings, const std::string& forwardedFor) {
  auto text = kelo::EncryptTool::encrypt(R"({"appid":"a","log":[{"key":"k"}]})", settings.desKey, settings.desIvBytes());
  const std::string body = "{\"s\":\"" + text.value_or("") + "\"}";
  RawTlsClient client(port);
  if (!client.write("POST /index.php?r=log/logs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
                    "X-Forwarded-For: " + forwardedFor + "\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body))
    return 0;
  std::string answer = client.readUntil([](const std::string& t) { return t.find("\r\n\r\n") != std::string::npos; },
                                        std::chrono::seconds(20));
  return answer.size() > 12 ? std::atoi(answer.substr(9, 3).c_str()) : 0;
}

TEST_F(ServerConnectionsTest, ATrustedProxyNamesTheClientOfTheLogLimit) {
  startWith([](kelo::DevServerOptions& o) {
    o.trustedProxies = {"127.0.0.1"};
    o.logBurst = 2;
    o.logRatePerSecond = 1e-6;  // no refill within the test
  });
  const auto& s = settings_.settings();
  // Each player behind the proxy has a bucket of their own.
  for (const char* player : {"203.0.113.1", "203.0.113.2"}) {
    EXPECT_EQ(uploadVia(server_->port(), s, player), 200) << player;
    EXPECT_EQ(uploadVia(server_->port(), s, player), 200) << player;
    EXPECT_EQ(uploadVia(server_->port(), s, player), 429) << player;
  }
  // What a player writes before the proxy's entry changes nothing.
  EXPECT_EQ(uploadVia(server_->port(), s, "198.51.100.1, 203.0.113.1"), 429);
}

TEST_F(ServerConnectionsTest, WithoutTrustedProxiesForwardedForIsIgnored) {
  startWith([](kelo::DevServerOptions& o) {
    o.logBurst = 2;
    o.logRatePerSecond = 1e-6;
  });
  const auto& s = settings_.settings();
  EXPECT_EQ(uploadVia(server_->port(), s, "203.0.113.1"), 200);
  EXPECT_EQ(uploadVia(server_->port(), s, "203.0.113.2"), 200);
  EXPECT_EQ(uploadVia(server_->port(), s, "203.0.113.3"), 429);  // all one client: the peer
}

TEST_F(ServerConnectionsTest, ListensOnTheAddressItIsGiven) {
  startWith([](kelo::DevServerOptions& o) { o.listenAddress = "::1"; });
  EXPECT_EQ(server_->baseUrl(), "https://[::1]:" + std::to_string(server_->port()));
  EXPECT_EQ(connectTcp(server_->port()), -1);  // nothing on 127.0.0.1
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(static_cast<uint16_t>(server_->port()));
  address.sin6_addr = in6addr_loopback;
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
}

// What the descriptor limit of this process allows, raised to its hard limit.
rlim_t raiseOwnDescriptorLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

// `kelo serve` with these keys added to its server.json.
std::unique_ptr<kelo::test::DevServerProcess> startServe(kelo::test::TestSettings& settings, const nlohmann::json& keys) {
  nlohmann::json doc;
  {
    std::ifstream in(settings.serverPath());
    doc = nlohmann::json::parse(in);
  }
  doc.update(keys);
  std::ofstream(settings.serverPath()) << doc.dump();
  auto server = std::make_unique<kelo::test::DevServerProcess>(
      settings.path(), std::vector<std::string>{"--port", "0", "--log", settings.dir() + "/serve.log"});
  EXPECT_TRUE(server->start()) << server->error();
  return server;
}

// Clients that finish TLS handshakes one after another until told to stop.
class Handshakers {
 public:
  Handshakers(int port, int threads) {
    for (int i = 0; i < threads; ++i)
      threads_.emplace_back([this, port] {
        while (!stop_) handshakes_ += RawTlsClient(port).connected() ? 1 : 0;
      });
  }
  ~Handshakers() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  int handshakes() const { return handshakes_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> handshakes_{0};
  std::vector<std::thread> threads_;
};

// The quickest of three requests from connect to answer (the machine's own
// noise aside), and the status of the last.
std::pair<int, Clock::duration> probe(const kelo::test::DevServerProcess& server, const std::string& ca) {
  int status = 0;
  Clock::duration quickest = Clock::duration::max();
  for (int i = 0; i < 3; ++i) {
    const auto begin = Clock::now();
    status = kelo::test::httpsRequest(server.baseUrl() + "/template/cache.php?name=none", ca).status;
    quickest = std::min(quickest, Clock::now() - begin);
  }
  return {status, quickest};
}

// Under 1 s, or - on a machine so busy that even a request to an idle server
// takes long - within three times what one took there.
Clock::duration probeBound(Clock::duration idleServer) {
  return std::max<Clock::duration>(std::chrono::seconds(1), 3 * idleServer);
}

TEST(ServerAdmissionTest, TenThousandIdleSocketsAndHandshakesLeaveAQuickRequestQuick) {
  if (raiseOwnDescriptorLimit() < 10300) GTEST_SKIP() << "needs 10,300 descriptors";
  kelo::test::TestSettings settings;
  // No max_connections: the cap follows the descriptor limit.
  auto server = startServe(settings, {{"idle_timeout_seconds", 300}, {"request_timeout_seconds", 300},
                                      {"worker_threads", 4}, {"hash_threads", 2}});
  ASSERT_TRUE(server->port());
  const std::string ca = *settings.settings().caFile;
  const auto bound = probeBound(probe(*server, ca).second);
  std::vector<int> idle;
  for (int i = 0; i < 10000; ++i) {
    int fd = connectTcp(server->port());
    ASSERT_GE(fd, 0) << "connection " << i;
    idle.push_back(fd);
  }
  {
    Handshakers busy(server->port(), 4);
    auto [status, took] = probe(*server, ca);
    EXPECT_EQ(status, 404);
    EXPECT_LT(took, bound);
  }
  // The idle ones were all taken in: none was refused or closed.
  EXPECT_FALSE(closedWithin(idle.front(), std::chrono::milliseconds(1)));
  for (int fd : idle) close(fd);
  EXPECT_EQ(server->stop(), 0);
}

TEST(ServerAdmissionTest, SlowClientsDoNotShutOthersOutAndAreCutAtTheirDeadline) {
  if (raiseOwnDescriptorLimit() < 1500) GTEST_SKIP() << "needs 1,500 descriptors";
  kelo::test::TestSettings settings;
  auto server = startServe(settings, {{"idle_timeout_seconds", 300}, {"request_timeout_seconds", 4},
                                      {"worker_threads", 4}, {"hash_threads", 2}});
  ASSERT_TRUE(server->port());
  const auto bound = probeBound(probe(*server, *settings.settings().caFile).second);
  // More than the old fixed cap of 1,000, each with half a request.
  std::vector<std::unique_ptr<RawTlsClient>> slow;
  for (int i = 0; i < 1200; ++i) {
    slow.push_back(std::make_unique<RawTlsClient>(server->port()));
    ASSERT_TRUE(slow.back()->connected()) << "client " << i;
    ASSERT_TRUE(slow.back()->write("GET /template/cache.php?name=none HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: a"));
  }
  auto [status, took] = probe(*server, *settings.settings().caFile);
  EXPECT_EQ(status, 404);
  EXPECT_LT(took, bound);
  // Their request never ends: the deadline closes them.
  EXPECT_TRUE(closedWithin(slow.front()->fd(), std::chrono::seconds(20)));
  EXPECT_TRUE(closedWithin(slow.back()->fd(), std::chrono::seconds(20)));
  EXPECT_EQ(server->stop(), 0);
}

// `kelo serve` with few descriptors: more connections than it can open, then
// they go, and it accepts again - twice.
TEST(ServerDescriptorsTest, AfterDescriptorsRanOutTheServerKeepsAccepting) {
  kelo::test::TestSettings settings;
  {
    // A cap far above what the descriptors allow, so they run out first.
    std::ifstream in(settings.serverPath());
    auto doc = nlohmann::json::parse(in);
    doc["max_connections"] = 5000;
    doc["idle_timeout_seconds"] = 300;
    doc["worker_threads"] = 4;  // few store connections: descriptors are for the clients here
    doc["hash_threads"] = 2;
    std::ofstream(settings.serverPath()) << doc.dump();
  }
  std::string logFile = settings.dir() + "/serve.log";
  kelo::test::DevServerProcess server(settings.path(), {"--port", "0", "--log", logFile});
  server.setLauncher({"prlimit", "--nofile=96:96", "--"});
  ASSERT_TRUE(server.start()) << server.error();
  auto logText = [&] {
    std::ifstream in(logFile);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string ca = *settings.settings().caFile;
  for (int round = 0; round < 2; ++round) {
    std::vector<int> idle;
    for (int i = 0; i < 150; ++i) idle.push_back(connectTcp(server.port()));
    // Wait (bounded) until the server reports that it ran out.
    size_t reports = 0;
    const auto end = Clock::now() + std::chrono::seconds(20);
    std::string text;
    while (Clock::now() < end) {
      text = logText();
      reports = 0;
      for (size_t at = text.find("resource limit"); at != std::string::npos; at = text.find("resource limit", at + 1))
        ++reports;
      if (reports > static_cast<size_t>(round)) break;
      closedWithin(idle.back(), std::chrono::milliseconds(50));  // a pause that ends early if anything happens
    }
    EXPECT_GT(reports, static_cast<size_t>(round)) << text;
    for (int fd : idle) close(fd);
    EXPECT_EQ(kelo::test::httpsRequest(server.baseUrl() + "/template/cache.php?name=none", ca).status, 404)
        << "round " << round;
  }
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
