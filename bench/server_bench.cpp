// The development server under load, in one process with its clients:
//
//   kelo_bench_server load   --store sqlite|postgres [--url ADMIN_URL] --clients N --seconds S
//       N players arriving over the first second, each on its own keep-alive
//       TLS connection: a first session (register, 20 log uploads of 10
//       records), then sessions over and over for S seconds (log in, 20
//       uploads), with a pause of 100 ms between two requests (--uploads,
//       --pause-ms). Prints requests per
//       second, p50/p99 latency (all requests, and register/login alone) and
//       resets (connections that failed or broke mid-answer).
//   kelo_bench_server ingest --store sqlite|postgres [--url ADMIN_URL] --clients N --seconds S
//       log uploads only (BATCH records each); stored rows per second as
//       microseconds per row, then the floor: the same rows, the same batches,
//       one transaction per batch, through a bare prepared INSERT loop of the
//       database library on a fresh database of the same kind.
//   kelo_bench_server package --clients N --seconds S
//       GET /template/cache.php?name=default on N keep-alive TLS connections
//       for S seconds; then the floor: nginx (/usr/sbin/nginx, or $NGINX)
//       serving the same bytes as a static file over TLS with the same
//       certificate to the same clients. Samples "package.server req/s X",
//       "package.nginx req/s X".
//   kelo_bench_server package-burst --clients N --logins L
//       N players logging in over and over until L logins are answered, while
//       one client downloads the package every 20 ms on its own connection.
//       Samples: the downloads' p50, p99 and slowest, and the logins per second.
//
// ADMIN_URL names the "postgres" database of a PostgreSQL server; every run
// creates a database of its own there. Samples: "sample server.<store>.c<N>.rps
// req/s X", ..., "sample ingest.<store> us/row X", "sample bare_insert.<store> us/row X".
#include <libpq-fe.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sqlite3.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "bench/BenchSupport.h"
#include "sdk/util/EncryptTool.h"
#include "sdk/util/JsonText.h"
#include "server/DevKeys.h"
#include "server/DevServer.h"
#include "server/LogStore.h"

extern char** environ;

namespace {

using kelo::bench::now;
constexpr int kBatch = 10;  // records per upload: what fits the SDK's 1024-byte DES limit

struct Options {
  std::string mode, store = "sqlite", url;
  int clients = 64;
  int logins = 5000;
  double seconds = 10;
  int uploads = 20;      // log uploads per register + login
  double pauseMs = 100;  // a player's pause between two requests
};

// One keep-alive HTTP/1.1 connection over TLS (the certificate is not checked:
// the server is ours, on loopback).
class Connection {
 public:
  explicit Connection(int port) : port_(port) {}
  ~Connection() { drop(); }

  // The status of one request, or 0 when the connection failed or broke.
  // The answer's body goes to `answer` when given.
  int request(const std::string& method, const std::string& target, const std::string& body,
              std::string* answer = nullptr) {
    if (!ssl_ && !open()) return 0;
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n" +
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    if (SSL_write(ssl_, text.data(), static_cast<int>(text.size())) <= 0) return drop(), 0;
    std::string in;
    size_t headerEnd;
    while ((headerEnd = in.find("\r\n\r\n")) == std::string::npos)
      if (!readMore(in)) return drop(), 0;
    size_t length = 0;
    if (auto at = in.find("Content-Length: "); at != std::string::npos && at < headerEnd)
      length = std::strtoul(in.c_str() + at + 16, nullptr, 10);
    if (auto at = in.find("content-length: "); at != std::string::npos && at < headerEnd)
      length = std::strtoul(in.c_str() + at + 16, nullptr, 10);
    while (in.size() < headerEnd + 4 + length)
      if (!readMore(in)) return drop(), 0;
    int status = in.size() > 12 ? std::atoi(in.c_str() + 9) : 0;
    if (answer) *answer = in.substr(headerEnd + 4, length);
    if (in.find("Connection: close") < headerEnd) drop();
    return status;
  }
  // The TLS version and cipher of the open connection ("" when none).
  std::string tlsDescription() const {
    return ssl_ ? std::string(SSL_get_version(ssl_)) + " " + SSL_get_cipher_name(ssl_) : "";
  }

 private:
  bool open() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return drop(), false;
    ctx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) return drop(), false;
    return true;
  }
  bool readMore(std::string& in) {
    char buffer[16384];
    int n = SSL_read(ssl_, buffer, sizeof buffer);
    if (n <= 0) return false;
    in.append(buffer, static_cast<size_t>(n));
    return true;
  }
  void drop() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) close(fd_);
    ssl_ = nullptr;
    ctx_ = nullptr;
    fd_ = -1;
  }

  int port_;
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

struct Tally {
  std::mutex mutex;
  std::vector<double> all, accounts, uploads;  // latencies in seconds
  long requests = 0, failures = 0, resets = 0;
};

// A new, empty database on the PostgreSQL server of `adminUrl` (which names
// its database "postgres"); its URL, or "" on failure.
std::string freshPostgresDatabase(const std::string& adminUrl) {
  static int counter = 0;
  std::string name = "kelo_bench_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  PGconn* conn = PQconnectdb(adminUrl.c_str());
  PGresult* r = PQexec(conn, ("CREATE DATABASE " + name).c_str());
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  if (!ok) std::cerr << PQerrorMessage(conn);
  PQclear(r);
  PQfinish(conn);
  auto at = adminUrl.find("/postgres");
  return ok && at != std::string::npos ? adminUrl.substr(0, at) + "/" + name + adminUrl.substr(at + 9) : "";
}

// The server with limits that let the load through, on a fresh database.
struct BenchServer {
  kelo::bench::TempDir dir{"kelo-bench-server"};
  kelo::Settings settings;
  kelo::ServerSettings serverSettings;
  kelo::DevServer server;
  std::string url;  // the PostgreSQL database, when that is the store

  bool start(const Options& options) {
    const std::string settingsPath = kelo::DevKeys::writeDevSettings(dir.path(), kelo::DevKeys::generate());
    kelo::Result<kelo::Settings> loaded = kelo::loadSettingsFile(settingsPath);
    kelo::Result<kelo::ServerSettings> loadedServer =
        kelo::loadServerSettingsFile(kelo::serverSettingsPathFor(settingsPath));
    for (const kelo::Outcome& read : {loaded.outcome(), loadedServer.outcome()})
      if (!read) {
        std::cerr << "cannot start the server: " << read.reason() << "\n";
        return false;
      }
    settings = std::move(loaded).value();
    serverSettings = std::move(loadedServer).value();
    if (!options.url.empty() && (url = freshPostgresDatabase(options.url)).empty()) return false;
    kelo::DevServerOptions o;
    o.port = 0;
    o.logRequests = false;
    o.databaseUrl = url;
    o.logRatePerSecond = 1e12;
    o.logBurst = 1e12;
    o.logDailyQuota = 1000000000000000LL;
    std::string error;
    if (!server.start(settings, serverSettings, o, &error)) {
      std::cerr << "cannot start the server: " << error << "\n";
      return false;
    }
    return true;
  }

  std::string logBody(const std::string& appid, int records) const {
    nlohmann::json log = nlohmann::json::array();
    for (int i = 0; i < records; ++i)
      log.push_back({{"key", "level_up"}, {"data", "level=" + std::to_string(i)}, {"time", "1700000000"}});
    nlohmann::json payload = {{"os_version", "17.0"}, {"uuid", "bench-device"}, {"imsi", "bench-device"},
                              {"machine_type", "bench"}, {"packname", "com.example.bench"}, {"appname", "Bench"},
                              {"appid", appid}, {"channel_id", "c1"}, {"os", "ios"}, {"log", log}};
    auto cipher = kelo::EncryptTool::encrypt(kelo::jsonText(payload), settings.desKey, settings.desIvBytes());
    return kelo::jsonText({{"s", cipher.value_or("")}});
  }
};

void record(Tally& tally, double seconds, int status, bool account) {
  std::lock_guard lock(tally.mutex);
  tally.requests++;
  tally.all.push_back(seconds);
  (account ? tally.accounts : tally.uploads).push_back(seconds);
  if (status == 0) tally.resets++;
  else if (status >= 400 && !(account && status == 409)) tally.failures++;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

int runLoad(const Options& options) {
  BenchServer bench;
  if (!bench.start(options)) return 1;
  const std::string upload = bench.logBody("bench", 10);
  Tally tally;
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  const double begin = now();
  for (int c = 0; c < options.clients; ++c) {
    clients.emplace_back([&, c] {
      Connection connection(bench.server.port());
      const std::string credentials =
          kelo::jsonText({{"username", "player" + std::to_string(c)}, {"password", "bench-password"}});
      auto timed = [&](const char* target, const std::string& body, bool account) {
        double t = now();
        int status = connection.request("POST", target, body);
        record(tally, now() - t, status, account);
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(options.pauseMs * 1000)));
      };
      // Players arrive over the first second rather than at one instant.
      std::this_thread::sleep_for(std::chrono::microseconds(1000000L * c / options.clients));
      // A new player's first session: the account (its answer carries the
      // token), then uploads; then sessions of a returning player: log in, uploads.
      for (bool first = true; !stop; first = false) {
        timed(first ? "/api/register" : "/api/login", credentials, true);
        for (int i = 0; i < options.uploads && !stop; ++i) timed("/index.php?r=log/logs", upload, false);
      }
    });
  }
  while (now() - begin < options.seconds) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  for (auto& t : clients) t.join();
  const double elapsed = now() - begin;
  const std::string key = "server." + options.store + ".c" + std::to_string(options.clients);
  kelo::bench::printSample(key + ".rps", "req/s", static_cast<double>(tally.requests) / elapsed);
  kelo::bench::printSample(key + ".p50", "ms", percentile(tally.all, 0.50) * 1000);
  kelo::bench::printSample(key + ".p99", "ms", percentile(tally.all, 0.99) * 1000);
  kelo::bench::printSample(key + ".accounts_p99", "ms", percentile(tally.accounts, 0.99) * 1000);
  kelo::bench::printSample(key + ".uploads_p99", "ms", percentile(tally.uploads, 0.99) * 1000);
  kelo::bench::printSample(key + ".max", "ms", percentile(tally.all, 1.0) * 1000);
  kelo::bench::printSample(key + ".resets", "count", static_cast<double>(tally.resets));
  kelo::bench::printSample(key + ".errors", "count", static_cast<double>(tally.failures));
  return 0;
}

// The floor: prepared INSERTs of the same rows, one transaction per batch.
double bareInsertSqlite(const std::string& dir, const std::vector<std::vector<std::string>>& rows, size_t total) {
  std::string path = dir + "/bare.sqlite";
  // The schema and settings of the server's own store.
  { std::string error; kelo::Store::open("", path, 1, &error); }
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO log_records (received, appid, channel_id, uuid, imsi, machine_type, os_version, os,"
                     " packname, appname, key, data, time, record) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10,"
                     " ?11, ?12, ?13, ?14)",
                     -1, &insert, nullptr);
  const double begin = now();
  for (size_t done = 0; done < total;) {
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int i = 0; i < kBatch; ++i, ++done) {
      const auto& row = rows[done % rows.size()];
      sqlite3_bind_int64(insert, 1, 1700000000);
      for (size_t c = 0; c < row.size(); ++c)
        sqlite3_bind_text(insert, static_cast<int>(c + 2), row[c].data(), static_cast<int>(row[c].size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  const double elapsed = now() - begin;
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return elapsed;
}

double bareInsertPostgres(const std::string& url, const std::vector<std::vector<std::string>>& rows, size_t total) {
  PGconn* conn = PQconnectdb(url.c_str());
  PQclear(PQexec(conn, "TRUNCATE log_records"));
  PQclear(PQprepare(conn, "bare",
                    "INSERT INTO log_records (received, appid, channel_id, uuid, imsi, machine_type, os_version, os,"
                    " packname, appname, key, data, time, record) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10,"
                    " $11, $12, $13, $14)",
                    0, nullptr));
  const double begin = now();
  for (size_t done = 0; done < total;) {
    PQclear(PQexec(conn, "BEGIN"));
    for (int i = 0; i < kBatch; ++i, ++done) {
      const auto& row = rows[done % rows.size()];
      std::vector<const char*> values = {"1700000000"};
      for (auto& v : row) values.push_back(v.c_str());
      PQclear(PQexecPrepared(conn, "bare", static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0));
    }
    PQclear(PQexec(conn, "COMMIT"));
  }
  const double elapsed = now() - begin;
  PQfinish(conn);
  return elapsed;
}

int runIngest(const Options& options) {
  std::vector<std::vector<std::string>> rows;
  long stored = 0;
  double elapsed = 0;
  {
    BenchServer bench;
    if (!bench.start(options)) return 1;
    const std::string upload = bench.logBody("bench", kBatch);
    Tally tally;
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    const double begin = now();
    for (int c = 0; c < options.clients; ++c) {
      clients.emplace_back([&] {
        Connection connection(bench.server.port());
        while (!stop) {
          double t = now();
          record(tally, now() - t, connection.request("POST", "/index.php?r=log/logs", upload), false);
        }
      });
    }
    while (now() - begin < options.seconds) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
    for (auto& t : clients) t.join();
    elapsed = now() - begin;
    auto logs = kelo::readStoredLogs(bench.server.store());
    stored = static_cast<long>(logs.size());
    for (size_t i = 0; i < std::min<size_t>(logs.size(), kBatch); ++i) {
      std::vector<std::string> row;
      for (const char* column : {"appid", "channel_id", "uuid", "imsi", "machine_type", "os_version", "os", "packname",
                                 "appname", "key", "data", "time"})
        row.push_back(logs[i][column].get<std::string>());
      row.push_back(logs[i]["record"].dump());
      rows.push_back(row);
    }
    if (tally.resets || tally.failures)
      kelo::bench::printNote("ingest " + options.store + ": " + std::to_string(tally.resets) + " resets, " +
                             std::to_string(tally.failures) + " errors");
  }
  if (rows.empty()) return std::cerr << "nothing stored\n", 1;
  const std::string key = options.store;
  kelo::bench::printSample("ingest." + key, "us/row", elapsed / static_cast<double>(stored) * 1e6);
  kelo::bench::printSample("ingest." + key + ".rows_per_s", "rows/s", static_cast<double>(stored) / elapsed);
  double bare = 0;
  if (options.store == "postgres") {
    // A fresh database of the same kind: the server's schema in the same PostgreSQL.
    BenchServer fresh;
    if (!fresh.start(options)) return 1;
    bare = bareInsertPostgres(fresh.url, rows, static_cast<size_t>(stored));
  } else {
    kelo::bench::TempDir dir("kelo-bench-bare");
    bare = bareInsertSqlite(dir.path(), rows, static_cast<size_t>(stored));
  }
  kelo::bench::printSample("bare_insert." + key, "us/row", bare / static_cast<double>(stored) * 1e6);
  return 0;
}

// ---- package downloads ----

constexpr const char* kPackageTarget = "/template/cache.php?name=default";

// N connections asking for `target` over and over for `seconds`: answers per
// second (only 200s count). A note names `side` with the TLS version and
// cipher its connections use, so that both sides are seen to be alike.
double downloadRate(const std::string& side, int port, int clients, double seconds, std::size_t expectedSize) {
  std::atomic<bool> stop{false};
  std::atomic<long> answered{0}, failed{0};
  std::once_flag described;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&] {
      Connection connection(port);
      std::string body;
      while (!stop) {
        if (connection.request("GET", kPackageTarget, "", &body) == 200 && body.size() == expectedSize) {
          ++answered;
          std::call_once(described, [&] {
            kelo::bench::printNote("package downloads from " + side + ": " + connection.tlsDescription() +
                                   ", keep-alive, " + std::to_string(expectedSize) + " bytes");
          });
        } else {
          ++failed;
        }
      }
    });
  const double begin = now();
  while (now() - begin < seconds) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  for (auto& t : threads) t.join();
  if (failed) kelo::bench::printNote("package downloads: " + std::to_string(failed.load()) + " failed");
  return static_cast<double>(answered) / (now() - begin);
}

// nginx serving `bytes` at kPackageTarget over TLS, as a child process.
class Nginx {
 public:
  Nginx(const std::string& bytes, const std::string& certFile, const std::string& keyFile, const std::string& workers)
      : port_(kelo::bench::unusedLoopbackPort()) {
    const char* binary = std::getenv("NGINX") ? std::getenv("NGINX") : "/usr/sbin/nginx";
    if (::access(binary, X_OK) != 0) return;
    const std::string root = dir_.path();
    std::filesystem::create_directories(root + "/www/template");
    std::filesystem::create_directories(root + "/logs");
    std::ofstream(root + "/www/template/cache.php", std::ios::binary) << bytes;
    std::ofstream(root + "/nginx.conf")
        // Run as root, nginx hands its workers to another user, who cannot read the temporary folder.
        << (::geteuid() == 0 ? "user root;\n" : "") << "daemon off;\nworker_processes " << workers << ";\npid " << root << "/nginx.pid;\nerror_log " << root
        << "/logs/error.log;\nevents { worker_connections 4096; }\nhttp {\n  access_log off;\n  sendfile on;\n"
        << "  keepalive_requests 1000000;\n  server {\n    listen 127.0.0.1:" << port_ << " ssl;\n"
        << "    ssl_certificate " << certFile << ";\n    ssl_certificate_key " << keyFile << ";\n"
        // The server's TLS version (nginx before 1.23.4 offers only up to 1.2 unless told).
        << "    ssl_protocols TLSv1.2 TLSv1.3;\n"
        << "    root " << root << "/www;\n    location = /template/cache.php { default_type application/zip; }\n"
        << "  }\n}\n";
    const std::string conf = root + "/nginx.conf";
    std::vector<std::string> args = {binary, "-p", root, "-c", conf, "-e", root + "/logs/error.log"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, binary, nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Nginx() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGQUIT);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // Waits until it answers; false when it never did.
  bool ready(std::size_t expectedSize) {
    if (pid_ <= 0) return false;
    for (int i = 0; i < 100; ++i) {
      Connection probe(port_);
      std::string body;
      if (probe.request("GET", kPackageTarget, "", &body) == 200 && body.size() == expectedSize) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  int port() const { return port_; }
  std::string errors() const {
    std::ifstream in(dir_.path() + "/logs/error.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  kelo::bench::TempDir dir_{"kelo-bench-nginx"};
  int port_;
  pid_t pid_ = -1;
};

int runPackage(const Options& options) {
  BenchServer bench;
  if (!bench.start(options)) return 1;
  std::string bytes;
  if (Connection(bench.server.port()).request("GET", kPackageTarget, "", &bytes) != 200 || bytes.empty())
    return std::cerr << "the server serves no package \"default\"\n", 1;
  kelo::bench::printSample("package.server", "req/s",
                           downloadRate("the server", bench.server.port(), options.clients, options.seconds,
                                        bytes.size()));
  bench.server.stop();
  // The floor with a worker a core, and beside it nginx on one core.
  for (const char* workers : {"auto", "1"}) {
    Nginx nginx(bytes, *bench.serverSettings.tlsCertFile, *bench.serverSettings.tlsKeyFile, workers);
    if (!nginx.ready(bytes.size())) {
      kelo::bench::printNote("nginx did not start (install it with scripts/setup): no floor for package downloads");
      std::cerr << nginx.errors();
      return 0;
    }
    kelo::bench::printSample(std::string("package.nginx") + (workers == std::string("1") ? "_one_worker" : ""),
                             "req/s", downloadRate(std::string("nginx (workers ") + workers + ")", nginx.port(),
                                                   options.clients, options.seconds, bytes.size()));
  }
  return 0;
}

int runPackageBurst(const Options& options) {
  BenchServer bench;
  if (!bench.start(options)) return 1;
  auto credentials = [](int c) {
    return kelo::jsonText({{"username", "burst" + std::to_string(c)}, {"password", "bench-password"}});
  };
  {
    std::vector<std::thread> registering;
    for (int c = 0; c < options.clients; ++c)
      registering.emplace_back([&, c] { Connection(bench.server.port()).request("POST", "/api/register", credentials(c)); });
    for (auto& t : registering) t.join();
  }
  std::atomic<long> logins{0}, failures{0};
  std::atomic<bool> stop{false};
  std::vector<double> downloads;
  std::thread downloader([&] {
    Connection connection(bench.server.port());
    std::string body;
    connection.request("GET", kPackageTarget, "", &body);  // the connection is up before the burst
    while (!stop) {
      const double t = now();
      if (connection.request("GET", kPackageTarget, "", &body) != 200) ++failures;
      downloads.push_back(now() - t);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const double begin = now();
  std::vector<std::thread> players;
  for (int c = 0; c < options.clients; ++c)
    players.emplace_back([&, c] {
      Connection connection(bench.server.port());
      while (logins.fetch_add(1) < options.logins)
        if (connection.request("POST", "/api/login", credentials(c)) != 200) ++failures;
    });
  for (auto& t : players) t.join();
  const double elapsed = now() - begin;
  stop = true;
  downloader.join();
  if (failures) kelo::bench::printNote("package burst: " + std::to_string(failures.load()) + " failed requests");
  kelo::bench::printSample("burst.logins_per_s", "logins/s", options.logins / elapsed);
  kelo::bench::printSample("burst.download_p50", "ms", percentile(downloads, 0.50) * 1000);
  kelo::bench::printSample("burst.download_p99", "ms", percentile(downloads, 0.99) * 1000);
  kelo::bench::printSample("burst.download_max", "ms", percentile(downloads, 1.0) * 1000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (argc > 1) options.mode = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string name = argv[i], value = argv[i + 1];
    if (name == "--store") options.store = value;
    else if (name == "--url") options.url = value;
    else if (name == "--clients") options.clients = std::atoi(value.c_str());
    else if (name == "--seconds") options.seconds = std::atof(value.c_str());
    else if (name == "--uploads") options.uploads = std::atoi(value.c_str());
    else if (name == "--pause-ms") options.pauseMs = std::atof(value.c_str());
    else if (name == "--logins") options.logins = std::atoi(value.c_str());
  }
  if (options.store == "postgres" && options.url.empty()) {
    std::cerr << "--store postgres needs --url\n";
    return 2;
  }
  if (options.store == "sqlite") options.url.clear();
  if (options.mode == "load") return runLoad(options);
  if (options.mode == "ingest") return runIngest(options);
  if (options.mode == "package") return runPackage(options);
  if (options.mode == "package-burst") return runPackageBurst(options);
  std::cerr << "usage: kelo_bench_server load|ingest|package|package-burst --store sqlite|postgres [--url URL] "
               "--clients N --seconds S [--logins L]\n";
  return 2;
}
