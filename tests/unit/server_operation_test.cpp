// Running the development server: health and readiness, metrics, the JSON
// request log, draining before a stop (in process, and `kelo serve` on
// SIGTERM during a burst), and requests whose client already left.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "sdk/util/JsonText.h"
#include "server/DevServer.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/Files.h"
#include "tests/support/RawTlsClient.h"
#include "tests/support/TestSettings.h"

namespace {

using nlohmann::json;
using kelo::test::RawAnswer;
using kelo::test::RawTlsClient;
using namespace std::chrono_literals;

std::string requestText(const std::string& method, const std::string& target, const std::string& body = "",
                        const std::string& headers = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: kelo.test\r\n" + headers +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The value of one sample line, e.g. `kelo_http_requests_total{route="/healthz",status="200"}`; -1 when absent.
double sample(const std::string& metrics, const std::string& series) {
  std::istringstream lines(metrics);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(series + " ", 0) == 0) return std::stod(line.substr(series.size() + 1));
  return -1;
}

class ServerOperationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kelo::DevServerOptions options;
    options.port = 0;
    options.logFile = settings_.dir() + "/requests.log";
    server_ = std::make_unique<kelo::DevServer>();
    std::string error;
    ASSERT_TRUE(server_->start(settings_.settings(), settings_.serverSettings(), options, &error)) << error;
  }

  // One request on a connection of its own.
  RawAnswer send(const std::string& method, const std::string& target, const std::string& body = "",
                 const std::string& headers = "") {
    RawTlsClient client(server_->port());
    EXPECT_TRUE(client.connected());
    EXPECT_TRUE(client.write(requestText(method, target, body, headers + "Connection: close\r\n")));
    return client.readAnswer(10s);
  }

  std::vector<json> logLines() {
    std::vector<json> lines;
    std::istringstream in(kelo::test::readFile(settings_.dir() + "/requests.log"));
    for (std::string line; std::getline(in, line);) {
      auto parsed = kelo::parseJson(line);
      EXPECT_TRUE(parsed && parsed->is_object()) << line;
      lines.push_back(parsed.value_or(json::object()));
    }
    return lines;
  }

  json logLineOf(const std::string& id) {
    for (auto& line : logLines())
      if (line.value("id", "") == id) return line;
    return json();
  }

  kelo::test::TestSettings settings_;
  std::unique_ptr<kelo::DevServer> server_;
};

// libmicrohttpd's logger is its first option: even what it finds wrong while
// it starts (here an unreadable TLS key) reaches the server's log.
TEST(ServerOperationStartTest, LibraryErrorsAtStartReachTheLog) {
  kelo::test::TestSettings settings;
  std::string key = settings.dir() + "/broken.key";
  std::ofstream(key) << "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n";
  kelo::ServerSettings serverSettings = settings.serverSettings();
  serverSettings.tlsKeyFile = key;
  kelo::DevServerOptions options;
  options.port = 0;
  options.logFile = settings.dir() + "/requests.log";
  kelo::DevServer server;
  std::string error;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(server.start(settings.settings(), settings.serverSettings(), options, &error)) << error;
  server.stop();
  EXPECT_FALSE(server.start(settings.settings(), serverSettings, options, &error));
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed.find("not the first option"), std::string::npos) << printed;
  std::string log = kelo::test::readFile(options.logFile);
  EXPECT_NE(log.find(R"("note":"http: )"), std::string::npos) << log;
  EXPECT_EQ(log.find("not the first option"), std::string::npos) << log;
}

TEST_F(ServerOperationTest, HealthAndReadinessAnswerWhileRunning) {
  RawAnswer health = send("GET", "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(kelo::parseJson(health.body).value_or(json())["status"], "ok");
  RawAnswer ready = send("GET", "/readyz");
  EXPECT_EQ(ready.status, 200);
  EXPECT_EQ(kelo::parseJson(ready.body).value_or(json())["status"], "ready");
  EXPECT_TRUE(server_->ready());
  EXPECT_EQ(send("POST", "/healthz").status, 405);
}

// Every answer carries one Cache-Control: the route's own (packages), else no-store.
TEST_F(ServerOperationTest, AnswersCarryOneCacheControl) {
  for (auto [target, expected] : {std::pair{"/template/cache.php?name=default", "no-cache"},
                                  std::pair{"/healthz", "no-store"}}) {
    RawTlsClient client(server_->port());
    ASSERT_TRUE(client.write(requestText("GET", target, "", "Connection: close\r\n")));
    std::string text = client.readUntil([](const std::string&) { return false; }, 10s);  // to the close
    std::string lower = text.substr(0, text.find("\r\n\r\n"));
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    size_t count = 0;
    for (size_t at = lower.find("\r\ncache-control:"); at != std::string::npos;
         at = lower.find("\r\ncache-control:", at + 1))
      ++count;
    EXPECT_EQ(count, 1u) << target << "\n" << lower;
    EXPECT_NE(lower.find(std::string("\r\ncache-control: ") + expected + "\r\n"), std::string::npos) << lower;
  }
}

TEST_F(ServerOperationTest, MetricsCountRequestsByRouteAndStatusInThePrometheusFormat) {
  EXPECT_EQ(send("GET", "/template/cache.php?name=none").status, 404);
  EXPECT_EQ(send("GET", "/template/cache.php?name=other").status, 404);
  EXPECT_EQ(send("GET", "/nowhere/%22quoted%22").status, 404);
  EXPECT_EQ(send("POST", "/api/login", "not json").status, 400);

  RawAnswer answer = send("GET", "/metrics");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.headers["content-type"], "text/plain; version=0.0.4; charset=utf-8");
  const std::string& text = answer.body;

  // Every line is a comment or one sample; every sample's family was announced.
  const std::regex comment(R"(# (HELP|TYPE) [a-z_]+ .+)");
  const std::regex sampleLine(R"(([a-z_]+)(\{([a-z]+="[^"\\]*",?)+\})? [0-9.e+-]+)");
  std::set<std::string> typed;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, comment)) {
      if (line.rfind("# TYPE ", 0) == 0) typed.insert(line.substr(7, line.find(' ', 7) - 7));
      continue;
    }
    ASSERT_TRUE(std::regex_match(line, m, sampleLine)) << line;
    std::string family = std::regex_replace(m[1].str(), std::regex("_(bucket|sum|count)$"), "");
    EXPECT_TRUE(typed.count(family) || typed.count(m[1].str())) << line;
  }

  EXPECT_EQ(sample(text, R"(kelo_http_requests_total{route="/template/cache.php",status="404"})"), 2);
  EXPECT_EQ(sample(text, R"(kelo_http_requests_total{route="other",status="404"})"), 1);
  EXPECT_EQ(sample(text, R"(kelo_http_requests_total{route="/api/login",status="400"})"), 1);
  EXPECT_EQ(text.find("nowhere"), std::string::npos) << "labels come from the route table only";

  // The histogram's buckets are cumulative up to the count.
  double previous = 0;
  for (const char* le : {"0.001", "0.01", "0.1", "1", "10", "+Inf"}) {
    double value = sample(text, std::string(R"(kelo_http_request_duration_seconds_bucket{route="/template/cache.php",le=")") +
                                    le + "\"}");
    EXPECT_GE(value, previous) << le;
    previous = value;
  }
  EXPECT_EQ(previous, 2);
  EXPECT_EQ(sample(text, R"(kelo_http_request_duration_seconds_count{route="/template/cache.php"})"), 2);
  EXPECT_GE(sample(text, R"(kelo_http_request_duration_seconds_sum{route="/template/cache.php"})"), 0);

  EXPECT_GE(sample(text, "kelo_http_connections"), 1);  // this request's own
  EXPECT_EQ(sample(text, "kelo_http_request_bytes_in_flight"), 0);
  EXPECT_EQ(sample(text, "kelo_hashing_queue"), 0);
  EXPECT_EQ(sample(text, "kelo_worker_queue"), 0);
  EXPECT_EQ(sample(text, "kelo_database_errors_total"), 0);
  EXPECT_EQ(sample(text, "kelo_ready"), 1);
}

TEST_F(ServerOperationTest, EachRequestIsOneJsonLogLineWithItsIdRouteStatusLatencyBytesAndCause) {
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    std::string body;
    const char* offeredId;  // X-Request-Id sent, or nullptr
    bool idKept;
    const char* route;
    int status;
    const char* error;  // nullptr: no "error" key
    const char* loggedTarget;
  };
  const std::vector<Case> cases = {
      {"health probe", "GET", "/healthz", "", "probe-1.A_b", true, "/healthz", 200, nullptr, "/healthz"},
      {"bad log body", "POST", "/index.php?r=log/logs", "x", nullptr, false, "/index.php?r=log/logs", 400,
       "bad_request", "/index.php?r=log/logs"},
      {"unknown path, secret query, unusable id", "GET", "/nowhere?token=s3cret", "", "bad id\"", false, "other", 404,
       "not_found", "/nowhere?token=..."},
      {"wrong password", "POST", "/api/login", R"({"username":"nobody","password":"correct horse"})", nullptr, false,
       "/api/login", 401, "invalid_credentials", "/api/login"},
  };
  for (const Case& c : cases) {
    std::string headers = c.offeredId ? std::string("X-Request-Id: ") + c.offeredId + "\r\n" : "";
    RawAnswer answer = send(c.method, c.target, c.body, headers);
    ASSERT_EQ(answer.status, c.status) << c.name;
    const std::string id = answer.headers["x-request-id"];
    ASSERT_FALSE(id.empty()) << c.name;
    if (c.idKept) {
      EXPECT_EQ(id, c.offeredId) << c.name;
    } else if (c.offeredId) {
      EXPECT_NE(id, c.offeredId) << c.name;
    }

    json line = logLineOf(id);
    ASSERT_TRUE(line.is_object()) << c.name;
    std::set<std::string> keys;
    for (auto& [key, value] : line.items()) keys.insert(key);
    std::set<std::string> expected = {"time", "id", "client", "method", "route", "target",
                                      "status", "latency_ms", "bytes_in", "bytes_out"};
    if (c.error) expected.insert("error");
    EXPECT_EQ(keys, expected) << c.name;
    EXPECT_TRUE(std::regex_match(line.value("time", ""), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
        << line;
    EXPECT_EQ(line["client"], "127.0.0.1") << c.name;
    EXPECT_EQ(line["method"], c.method) << c.name;
    EXPECT_EQ(line["route"], c.route) << c.name;
    EXPECT_EQ(line["target"], c.loggedTarget) << c.name;
    EXPECT_EQ(line["status"], c.status) << c.name;
    EXPECT_GE(line.value("latency_ms", -1.0), 0) << c.name;
    EXPECT_EQ(line["bytes_in"], c.body.size()) << c.name;
    EXPECT_EQ(line["bytes_out"], answer.body.size()) << c.name;
    if (c.error) {
      EXPECT_EQ(line["error"], c.error) << c.name;
    }
  }
  // Ids differ from request to request; secrets stay out.
  std::set<std::string> ids;
  for (auto& line : logLines()) ids.insert(line.value("id", ""));
  EXPECT_EQ(ids.size(), cases.size());
  std::string text = kelo::test::readFile(settings_.dir() + "/requests.log");
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_EQ(text.find("correct horse"), std::string::npos);
}

TEST_F(ServerOperationTest, DatabaseFailureIsCountedAndItsCauseLogged) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((*settings_.serverSettings().dataDir + "/dev.sqlite").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE accounts", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  RawAnswer answer = send("POST", "/api/login", R"({"username":"ann","password":"correct horse"})");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(kelo::parseJson(answer.body).value_or(json())["error"], "database");
  EXPECT_EQ(answer.body.find("no such table"), std::string::npos) << "the store's text is for the operator";
  std::string cause = logLineOf(answer.headers["x-request-id"]).value("error", "");
  EXPECT_EQ(cause.rfind("database", 0), 0u) << cause;
  EXPECT_EQ(sample(server_->metricsText(), "kelo_database_errors_total"), 1);
}

TEST_F(ServerOperationTest, RequestOfAClientThatLeftIsNotWorkedOn) {
  kelo::DevRequest request;
  request.method = "POST";
  request.path = "/api/register";
  request.contentType = "application/json";
  request.body = R"({"username":"leaver","password":"secret12"})";
  request.clientLeft = [] { return true; };
  EXPECT_EQ(server_->answer(request).status, 499);
  request.clientLeft = [] { return false; };
  EXPECT_EQ(server_->answer(request).status, 200) << "the first one stored no account";

  bool logged = false;
  for (auto& line : logLines())
    if (line["status"] == 499) logged = line["route"] == "/api/register" && line.value("error", "").find("left") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(ServerOperationTest, DrainRefusesNewConnectionsClosesRestingOnesAndAnswersTakenOnes) {
  const int port = server_->port();
  RawTlsClient fresh(port);  // connected, no request yet
  RawTlsClient held(port);   // connected, and never sends a request
  RawTlsClient resting(port);
  ASSERT_TRUE(fresh.connected());
  ASSERT_TRUE(held.connected());
  ASSERT_TRUE(resting.write(requestText("GET", "/healthz")));
  ASSERT_EQ(resting.readAnswer(10s).status, 200);

  server_->beginDrain();
  EXPECT_FALSE(server_->ready());
  EXPECT_EQ(kelo::test::connectTcp(port), -1) << "the listener is shut";
  EXPECT_TRUE(resting.closedWithin(10s));

  // A connection taken before the drain is still answered, then closed.
  ASSERT_TRUE(fresh.write(requestText("GET", "/readyz")));
  RawAnswer answer = fresh.readAnswer(10s);
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(kelo::parseJson(answer.body).value_or(json())["status"], "draining");
  EXPECT_EQ(answer.headers["connection"], "close");
  EXPECT_TRUE(fresh.closedWithin(10s));
  // One that only holds its connection open is closed after a short grace.
  EXPECT_TRUE(held.closedWithin(10s));

  EXPECT_EQ(server_->drain(10), 0u);
  EXPECT_EQ(sample(server_->metricsText(), "kelo_ready"), 0);
  std::string log = kelo::test::readFile(settings_.dir() + "/requests.log");
  EXPECT_NE(log.find("connections left open: 0"), std::string::npos) << log;
}

// `kelo serve` gets SIGTERM while clients keep logging in, each login on a
// connection of its own: every login the server took (its request written on
// a connection the server had accepted) is answered, the server refuses
// connections from then on, and the process exits 0.
TEST(ServerDrainProcessTest, SigtermDuringABurstAnswersEveryTakenRequest) {
  kelo::test::TestSettings settings;
  std::string logFile = settings.dir() + "/serve.log";
  kelo::test::DevServerProcess server(settings.path(), {"--port", "0", "--log", logFile});
  ASSERT_TRUE(server.start()) << server.error();
  const std::string credentials = R"({"username":"burst","password":"secret12"})";
  ASSERT_EQ(kelo::test::httpsRequest(server.baseUrl() + "/api/register", *settings.settings().caFile, "POST",
                                     credentials).status, 200);

  std::mutex mutex;
  std::condition_variable progress;
  int answered = 0, answeredAfterSignal = 0, refused = 0;
  std::vector<std::string> lost;
  bool signalled = false;
  auto client = [&] {
    for (int attempt = 0; attempt < 500; ++attempt) {
      RawTlsClient c(server.port());
      if (!c.connected()) {
        std::lock_guard lock(mutex);
        ++refused;
        if (signalled) return;
        continue;
      }
      if (!c.write(requestText("POST", "/api/login", credentials, "Connection: close\r\n"))) continue;
      RawAnswer answer = c.readAnswer(60s);
      std::lock_guard lock(mutex);
      if (answer.status == 200) {
        ++answered;
        if (signalled) ++answeredAfterSignal;
      } else {
        lost.push_back("attempt " + std::to_string(attempt) + ": status " + std::to_string(answer.status));
      }
      progress.notify_all();
    }
  };
  std::vector<std::thread> clients;
  for (int i = 0; i < 24; ++i) clients.emplace_back(client);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(progress.wait_for(lock, 60s, [&] { return answered >= 48; }));
    // Logins are in flight on every client thread now.
    server.signal(SIGTERM);
    signalled = true;
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(server.waitForExit(30), 0);
  EXPECT_TRUE(lost.empty()) << lost.size() << " taken requests unanswered, first: " << lost.front();
  EXPECT_GT(answeredAfterSignal, 0);
  EXPECT_GT(refused, 0);
  std::string log = kelo::test::readFile(logFile);
  EXPECT_NE(log.find("connections left open: 0"), std::string::npos) << log;
}

}  // namespace
