// The development server's routes, served in-process over TLS and fetched with
// a libsoup client that trusts only the generated CA; every case runs against
// both stores (SQLite, and PostgreSQL from the "postgres" test fixture).
#include <gtest/gtest.h>
#include <glib.h>
#include <minizip/unzip.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "sdk/package/PackageSignature.h"
#include "sdk/pay/AlipayResultParser.h"
#include "sdk/util/EncryptTool.h"
#include "sdk/util/JsonText.h"
#include "sdk/util/RsaKeys.h"
#include "server/AlipayOrder.h"
#include "server/DevServer.h"
#include "server/LogStore.h"
#include "server/ServerCrypto.h"
#include "server/Store.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/Files.h"
#include "tests/support/TestPostgres.h"
#include "tests/support/TestSettings.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// `status` stays 0 when no HTTP answer arrived, as the refused TLS handshake in the first test
// shows.
struct Reply {
  int status = 0;
  std::string body;
  std::string contentType;
  // A body that isn't JSON comes back as a null value. `parsed()["x"]` on that gives null, so a
  // comparison fails normally, while `parsed().value("x", "")` throws a type error and ends the
  // test there.
  json parsed() const { return kelo::parseJson(body).value_or(json()); }
};

// The test parameter picks the store: "postgres" creates a database of its own, and the other
// value leaves `database_` null so the server is given no database URL. The settings directory and
// the database belong to the fixture, not to the server, so a test can stop the server, start
// another with different options and still find the earlier records.
class ServerRoutesTest : public ::testing::TestWithParam<std::string> {
 protected:
  // A skip here returns before the server exists. GoogleTest then leaves out the test body but
  // still calls TearDown, which therefore has to cope with a null `server_`.
  void SetUp() override {
    if (GetParam() == "postgres") {
      database_ = std::make_unique<kelo::test::TestDatabase>();
      if (!database_->available()) GTEST_SKIP() << database_->why();
    }
    // The template path and files are set up before `startServer`, which copies `templates_` into
    // the options.
    templates_ = settings_.dir() + "/templates";
    fs::create_directories(templates_ + "/pkg/sub");
    std::ofstream(templates_ + "/pkg/index.html") << "<html>登录</html>";
    std::ofstream(templates_ + "/pkg/sub/app.js") << "console.log(1);";
    std::ofstream(templates_ + "/not-a-dir") << "x";
    fs::create_directories(templates_ + "/common");  // packed into every package, never one itself
    std::ofstream(templates_ + "/common/shared.js") << "var shared;";
    startServer();
  }

  // `adjust` runs after the port and database URL are set but before the templates directory, log
  // file and clock offset, so it can override the first two but not the last three. A failed
  // assertion in here returns from this helper only; the calling test goes on to its next line.
  void startServer(long long clockOffset = 0, const std::function<void(kelo::DevServerOptions&)>& adjust = {}) {
    kelo::DevServerOptions options;
    // Port 0 asks the system for a free port, so parallel runs do not collide. The real one is
    // read back through `port()` and `baseUrl()`.
    options.port = 0;
    if (database_) options.databaseUrl = database_->url();
    if (adjust) adjust(options);
    options.templatesDir = templates_;
    options.logFile = settings_.dir() + "/requests.log";
    options.clockOffsetSeconds = clockOffset;
    server_ = std::make_unique<kelo::DevServer>();
    std::string error;
    ASSERT_TRUE(server_->start(settings_.settings(), settings_.serverSettings(), options, &error)) << error;
    ASSERT_GT(server_->port(), 0);
  }

  // Stops the server explicitly, while the database and the settings directory it works on still
  // exist. Resetting an already empty pointer does nothing, which covers skipped tests.
  void TearDown() override { server_.reset(); }

  // `pathAndQuery` is sent as written (escape values yourself).
  Reply request(const std::string& method, const std::string& pathAndQuery, const std::string& body = "",
                const std::string& contentType = "application/json") {
    // Keeps only status, body and content type. Tests that check headers, or that expect the
    // connection itself to fail, call `httpsRequest` directly, because this helper reports a
    // transport error as a test failure.
    auto reply = kelo::test::httpsRequest(server_->baseUrl() + pathAndQuery, *settings_.settings().caFile, method,
                                          body, contentType);
    EXPECT_EQ(reply.error, "") << pathAndQuery;
    return Reply{reply.status, reply.body, reply.contentType};
  }

  Reply postJson(const std::string& path, const json& body) { return request("POST", path, kelo::jsonText(body)); }

  // With no extra characters allowed, only the unreserved ones stay as they are: "pkg/sub" becomes
  // "pkg%2Fsub". FALSE has the bytes of non-ASCII text escaped too. GLib allocates the result, so
  // it is copied and then released with `g_free`.
  static std::string escape(const std::string& text) {
    char* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
    std::string out = escaped;
    g_free(escaped);
    return out;
  }

  // Lets the PostgreSQL test database take connections or not; refusing them
  // also ends those open. False when psql could not.
  bool databaseTakesConnections(bool take) {
    std::string admin;
    // `>>` takes the first whitespace-delimited word, so a trailing newline in the file does not
    // end up in the shell command.
    std::ifstream(kelo::test::TestDatabase::urlFile()) >> admin;
    const std::string url = database_->url();
    // The two added characters step over "@/" to the first letter of the name. The name runs up to
    // the '?', or to the end of the URL when there are no parameters.
    const size_t begin = url.find("@/") + 2;  // postgresql://USER@/NAME?host=...
    const std::string name = url.substr(begin, url.find('?', begin) - begin);
    auto psql = [&](const std::string& sql) {
      // The commands go through the administrative URL, since the test database itself may be
      // refusing connections at that moment. The URL sits in single quotes so the shell leaves '?'
      // and '&' alone; the SQL sits in double quotes because it contains single-quoted text.
      return std::system(("psql -q -v ON_ERROR_STOP=1 '" + admin + "' -c \"" + sql + "\" >/dev/null").c_str()) == 0;
    };
    // New connections are refused before the open ones are ended. The other way round, the server
    // could reconnect between the two commands and the database would not look down.
    if (!psql("ALTER DATABASE " + name + " ALLOW_CONNECTIONS " + (take ? "true" : "false"))) return false;
    return take || psql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + name + "'");
  }

  // Members are destroyed in reverse order, so the server goes first, then the database, and the
  // settings last. Keep `server_` below the things it uses.
  kelo::test::TestSettings settings_;
  std::unique_ptr<kelo::test::TestDatabase> database_;
  std::string templates_;
  std::unique_ptr<kelo::DevServer> server_;
};

// Makes the test names end in "/sqlite" or "/postgres" instead of an index. GoogleTest accepts
// only letters, digits and underscores here, so a new store name has to keep to those.
std::string storeName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

// ---- transport -------------------------------------------------------------

TEST_P(ServerRoutesTest, ServesTlsWithTheSettingsCertificateOnly) {
  std::string url = server_->baseUrl() + "/template/cache.php?name=pkg";
  // The same URL is fetched first with the right CA, so the failure below can come only from the
  // certificate check and not from a bad address or a missing package.
  EXPECT_EQ(kelo::test::httpsRequest(url, *settings_.settings().caFile).status, 200);
  kelo::test::TestSettings other;  // another CA
  auto refused = kelo::test::httpsRequest(url, *other.settings().caFile);
  // Status 0 together with an error text means the client gave up before any HTTP answer, rather
  // than the server answering with an error.
  EXPECT_EQ(refused.status, 0);
  EXPECT_FALSE(refused.error.empty());
}

// ---- templates -------------------------------------------------------------

TEST_P(ServerRoutesTest, TemplateDownloadIsTheNamedPackageUnderItsOwnDirectory) {
  Reply reply = request("GET", "/template/cache.php?name=pkg");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.contentType, "application/zip");

  std::string zipPath = settings_.dir() + "/download.zip";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the archive is opened by its path on the next line.
  std::ofstream(zipPath, std::ios::binary) << reply.body;
  unzFile zip = unzOpen64(zipPath.c_str());
  ASSERT_NE(zip, nullptr);
  std::map<std::string, std::string> entries;
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    char name[512];
    unz_file_info64 info;
    ASSERT_EQ(unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0), UNZ_OK);
    ASSERT_EQ(unzOpenCurrentFile(zip), UNZ_OK);
    // Directory entries such as "pkg/sub/" have size 0. They stay in the map with empty content,
    // and the read is skipped for them.
    std::string content(info.uncompressed_size, '\0');
    if (!content.empty()) unzReadCurrentFile(zip, content.data(), static_cast<unsigned>(content.size()));
    unzCloseCurrentFile(zip);
    entries[name] = content;
  }
  unzClose(zip);
  // Beside the template's own files, config.js tells the pages this server's API base URL.
  std::map<std::string, std::string> expected = {{"pkg/", ""},
                                                 {"pkg/config.js", "window.KELO_API = \"https://127.0.0.1:8443\";\n"},
                                                 {"pkg/index.html", "<html>登录</html>"},
                                                 {"pkg/shared.js", "var shared;"},
                                                 {"pkg/sub/", ""},
                                                 {"pkg/sub/app.js", "console.log(1);"}};
  // ... and the last entry is the manifest signed with the settings' package key.
  ASSERT_TRUE(entries.count("pkg/.signed-manifest"));
  // An empty reason means the archive passed the check. It is run on the file as downloaded, with
  // the public half of the signing key, as a client would do it.
  EXPECT_EQ(
      kelo::PackageSignature::checkArchive(zipPath, "pkg", settings_.keys().packageSigning.publicKeyBase64).reason(),
      "");
  // The manifest holds a signature and was checked above, so it is taken out before the
  // comparison. What remains has to equal the expected map exactly, so an extra file in the
  // package fails the test just as a missing one does.
  entries.erase("pkg/.signed-manifest");
  EXPECT_EQ(entries, expected);
}

// The entries of a zip archive's bytes, by name.
std::map<std::string, std::string> zipEntries(const std::string& bytes, const std::string& scratchPath) {
  // Truncating lets several archives go through one scratch path in turn. The file stays behind
  // afterwards, and callers rely on that to run the signature check on it.
  std::ofstream(scratchPath, std::ios::binary | std::ios::trunc) << bytes;
  std::map<std::string, std::string> entries;
  unzFile zip = unzOpen64(scratchPath.c_str());
  // An archive that cannot be opened gives an empty map, so the caller's lookup by name yields an
  // empty string and its comparison fails there.
  if (!zip) return entries;
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    char name[512];
    unz_file_info64 info;
    // GoogleTest's fatal assertions need a function returning void, so this helper stops at the
    // first unreadable entry and returns what it has read so far.
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    std::string content(info.uncompressed_size, '\0');
    unzOpenCurrentFile(zip);
    if (!content.empty()) unzReadCurrentFile(zip, content.data(), static_cast<unsigned>(content.size()));
    unzCloseCurrentFile(zip);
    entries[name] = content;
  }
  unzClose(zip);
  return entries;
}

TEST_P(ServerRoutesTest, APackageIsServedFromMemoryWithAnETagUntilItsFilesChange) {
  // Goes to `httpsRequest` directly because the test sends request headers and reads response
  // headers, which `Reply` does not carry.
  auto get = [&](const kelo::test::HttpHeaders& headers = {}) {
    return kelo::test::httpsRequest(server_->baseUrl() + "/template/cache.php?name=pkg", *settings_.settings().caFile,
                                    "GET", "", "", headers);
  };
  auto first = get();
  ASSERT_EQ(first.status, 200);
  const std::string etag = first.headers["etag"];
  // A tag of 34 characters is 32 between two double quotes. The quotes belong to the tag, which
  // one of the cases below depends on.
  ASSERT_EQ(etag.size(), 34u) << etag;
  EXPECT_EQ(first.headers["cache-control"], "no-cache");
  EXPECT_EQ(first.headers["content-length"], std::to_string(first.body.size()));
  auto again = get();
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(again.headers["etag"], etag);

  struct Case {
    std::string ifNoneMatch;
    int status;
  };
  // The tag matches when sent alone, marked weak with "W/", as a later member of a list, or
  // through "*". It does not match when another tag is sent, when its quotes are cut off
  // (`substr(1, 32)` leaves the bare 32 characters) or when the header value is empty.
  const std::vector<Case> cases = {
      {etag, 304}, {"W/" + etag, 304}, {"\"other\", " + etag, 304}, {"*", 304},
      {"\"other\"", 200}, {etag.substr(1, 32), 200}, {"", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ifNoneMatch);
    auto reply = get({{"If-None-Match", c.ifNoneMatch}});
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.headers["etag"], etag);
    // A 304 has no body but still carries the tag; the other cases return the same bytes as the
    // first download.
    EXPECT_EQ(reply.body, c.status == 304 ? "" : first.body);
  }

  // A changed page, then a changed shared file: packed again, with a new tag.
  std::string previous = etag;
  // The edits build on each other: each request sends the tag of the state just before it, so a
  // 200 shows that this one edit was noticed. Both also change the file's length by a byte, from
  // 19 to 20 and from 11 to 12, so a check on size alone would pass here too.
  for (const auto& [file, content] : std::vector<std::pair<std::string, std::string>>{
           {"/pkg/index.html", "<html>changed</html>"}, {"/common/shared.js", "var changed;"}}) {
    SCOPED_TRACE(file);
    std::ofstream(templates_ + file, std::ios::trunc) << content;
    auto changed = get({{"If-None-Match", previous}});
    ASSERT_EQ(changed.status, 200);
    EXPECT_NE(changed.headers["etag"], previous);
    previous = changed.headers["etag"];
    auto entries = zipEntries(changed.body, settings_.dir() + "/changed.zip");
    // A file from the "common" directory lands directly under the package's own directory, so
    // "/common/shared.js" is looked up as "pkg/shared.js".
    const std::string name = file == "/pkg/index.html" ? "pkg/index.html" : "pkg/shared.js";
    EXPECT_EQ(entries[name], content);
    EXPECT_EQ(kelo::PackageSignature::checkArchive(settings_.dir() + "/changed.zip", "pkg",
                                                   settings_.keys().packageSigning.publicKeyBase64)
                  .reason(),
              "");
  }
}

TEST_P(ServerRoutesTest, TheNewestVersionOfAPackageIsServedSignedWithItsVersion) {
  // The versions have to be compared as numbers: as text "9" would beat "10". "pkg@x" has no
  // number, "pkg@010" has a leading zero and must not stand in for 10, and "other@99" is higher
  // but belongs to another package. The plain "pkg" folder from SetUp is there as well and loses
  // to the versions.
  for (const char* folder : {"pkg@2", "pkg@10", "pkg@9", "pkg@x", "pkg@010", "other@99"}) {
    fs::create_directories(templates_ + "/" + folder);
    std::ofstream(templates_ + "/" + folder + "/index.html") << folder;
  }
  auto reply = request("GET", "/template/cache.php?name=pkg");
  ASSERT_EQ(reply.status, 200);
  const std::string path = settings_.dir() + "/newest.zip";
  // Each folder's page contains the folder's own name, so the content shows which one was packed.
  EXPECT_EQ(zipEntries(reply.body, path)["pkg/index.html"], "pkg@10");
  std::optional<std::uint64_t> version;
  EXPECT_EQ(
      kelo::PackageSignature::checkArchive(path, "pkg", settings_.keys().packageSigning.publicKeyBase64, &version)
          .reason(),
      "");
  EXPECT_EQ(version, 10u);
  // A versioned folder is reached through its package's name only.
  EXPECT_EQ(request("GET", "/template/cache.php?name=" + escape("pkg@10")).status, 404);
  // The unversioned folder of a package without versions is served unversioned.
  fs::create_directories(templates_ + "/plain");
  std::ofstream(templates_ + "/plain/index.html") << "x";
  reply = request("GET", "/template/cache.php?name=plain");
  ASSERT_EQ(reply.status, 200);
  // Called for its side effect only: it writes the reply to `path`, which the check below reads.
  zipEntries(reply.body, path);
  // A leftover value is put in first, so the test shows that the check clears the version for an
  // unversioned package instead of leaving the variable untouched.
  version = 99;
  EXPECT_EQ(
      kelo::PackageSignature::checkArchive(path, "plain", settings_.keys().packageSigning.publicKeyBase64, &version)
          .reason(),
      "");
  EXPECT_EQ(version, std::nullopt);
}

TEST_P(ServerRoutesTest, UnknownOrUnsafeTemplateNamesAre404) {
  // This directory really exists next to the templates directory, so "../outside" is refused for
  // its name and not because nothing is there.
  fs::create_directories(settings_.dir() + "/outside");
  // The link target is relative to the link's own directory, so "pkg/up" leads back to the
  // templates directory.
  fs::create_directory_symlink("..", templates_ + "/pkg/up");
  // Besides paths that leave the directory, the list holds a plain file, the shared directory, a
  // name with a trailing space that must not be trimmed to "pkg", and a name of 65 characters.
  const std::vector<std::string> queries = {
      "",  // no name at all
      "?name=",
      "?name=nope",
      "?name=" + escape(".."),
      "?name=" + escape("../outside"),
      "?name=" + escape("pkg/sub"),
      "?name=" + escape("pkg/up"),
      "?name=" + escape("/etc"),
      "?name=" + escape("pkg "),
      "?name=not-a-dir",
      "?name=common",
      "?name=" + std::string(65, 'a'),
  };
  for (const auto& query : queries) {
    Reply reply = request("GET", "/template/cache.php" + query);
    EXPECT_EQ(reply.status, 404) << query;
    // The error code is the same for each query, so an answer does not tell a refused name from
    // one that does not exist.
    EXPECT_EQ(reply.parsed().value("error", ""), "unknown_package") << query;
  }
}

TEST_P(ServerRoutesTest, UnknownPathsAndWrongMethods) {
  // A path with no route gives 404, while a known path asked with the wrong method gives 405.
  EXPECT_EQ(request("GET", "/nothing/here").status, 404);
  EXPECT_EQ(request("POST", "/template/cache.php?name=pkg", "{}").status, 405);
  EXPECT_EQ(request("GET", "/api/login").status, 405);
  // The log endpoint is /index.php with r=log/logs only.
  EXPECT_EQ(request("POST", "/index.php?r=other", "{}").status, 404);
}

// ---- accounts --------------------------------------------------------------

TEST_P(ServerRoutesTest, RegisterLoginDuplicateAndWrongPassword) {
  const json alice = {{"username", "alice"}, {"password", "correct horse"}};
  Reply registered = postJson("/api/register", alice);
  ASSERT_EQ(registered.status, 200) << registered.body;
  EXPECT_EQ(registered.parsed()["username"], "alice");

  Reply first = postJson("/api/login", alice);
  Reply second = postJson("/api/login", alice);
  ASSERT_EQ(first.status, 200) << first.body;
  std::string token = first.parsed().value("access_token", "");
  // The token is 64 lowercase hexadecimal digits. Two logins of one player get different ones, so
  // a login does not hand out the session of an earlier one.
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
  EXPECT_EQ(first.parsed()["username"], "alice");
  EXPECT_NE(token, second.parsed().value("access_token", ""));

  Reply duplicate = postJson("/api/register", {{"username", "alice"}, {"password", "another one"}});
  EXPECT_EQ(duplicate.status, 409);
  EXPECT_EQ(duplicate.parsed()["error"], "username_taken");
  // The duplicate did not replace the first password.
  EXPECT_EQ(postJson("/api/login", alice).status, 200);

  // A password that differs only in the case of its last letter, a very short one and an unknown
  // user get the same status and error, so the answer does not reveal whether the name is
  // registered. The short one gives 401 and not 400: login does not apply the length rule of
  // registration.
  for (const json& wrong : {json{{"username", "alice"}, {"password", "correct horsE"}},
                            json{{"username", "alice"}, {"password", "x"}},
                            json{{"username", "nobody"}, {"password", "correct horse"}}}) {
    Reply reply = postJson("/api/login", wrong);
    EXPECT_EQ(reply.status, 401) << wrong.dump();
    EXPECT_EQ(reply.parsed()["error"], "invalid_credentials");
  }

  // Neither the password nor a token is kept in clear, and nothing secret reaches the request log.
  if (GetParam() == "sqlite") {
    // The raw bytes of the database file are searched, so a clear-text value would be found in
    // whichever table or column it was stored.
    std::string db = kelo::test::readFile(*settings_.serverSettings().dataDir + "/dev.sqlite");
    EXPECT_EQ(db.find("correct horse"), std::string::npos);
    EXPECT_EQ(db.find(token), std::string::npos);
  }
  std::string log = kelo::test::readFile(settings_.dir() + "/requests.log");
  // Finding the entry of a refused login first shows that the log is really being written. Without
  // it, the two searches for secrets below would also pass on an empty file.
  EXPECT_NE(log.find(R"("method":"POST","route":"/api/login","target":"/api/login","status":401,)"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("correct horse"), std::string::npos);
  EXPECT_EQ(log.find(token), std::string::npos);
}

TEST_P(ServerRoutesTest, MalformedAccountBodiesAre400) {
  // Each body is wrong in one respect: not JSON, JSON but not an object, a missing field, a name
  // that is a number, empty, contains a NUL character or has 65 characters, or a five-character
  // password. The password "secret12" is acceptable, so where it appears the name is what gets
  // refused.
  const std::vector<std::string> bodies = {
      "",
      "not json",
      "[\"alice\",\"secret1\"]",
      R"({"username":"alice"})",
      R"({"password":"secret12"})",
      R"({"username":7,"password":"secret12"})",
      R"({"username":"","password":"secret12"})",
      R"({"username":"a\u0000b","password":"secret12"})",
      R"({"username":"alice","password":"short"})",
      R"({"username":")" + std::string(65, 'u') + R"(","password":"secret12"})",
  };
  for (const auto& body : bodies) {
    Reply reply = request("POST", "/api/register", body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_FALSE(reply.parsed().value("message", "").empty()) << body;
  }
}

// ---- log endpoint ----------------------------------------------------------

class ServerLogTest : public ServerRoutesTest {
 protected:
  // Encrypts with the SDK's own tool and the settings' key and IV, so the server has to undo
  // exactly what a client produces. On failure it records the error and returns an empty string,
  // since a helper with a return value cannot use a fatal assertion.
  std::string encrypt(const std::string& plain) {
    const auto& s = settings_.settings();
    auto text = kelo::EncryptTool::encrypt(plain, s.desKey, s.desIvBytes());
    EXPECT_TRUE(text.has_value());
    return text.value_or("");
  }
  // There are two layers of JSON: the payload is turned into text and encrypted, and the resulting
  // text becomes the "s" member of an outer object.
  std::string wrap(const json& payload) { return kelo::jsonText({{"s", encrypt(kelo::jsonText(payload))}}); }
  // Counts through the running server's store, so the same call works for SQLite and PostgreSQL.
  // It needs `server_` to be started.
  size_t stored() { return kelo::readStoredLogs(server_->store()).size(); }
};

TEST_P(ServerLogTest, UploadIsDecryptedStoredInOrderAndAnsweredWithServerTime) {
  server_.reset();
  // The server's clock is set 1000 seconds ahead, far more than the request takes, so the offset
  // time in the answer cannot be confused with the real time kept in the rows.
  startServer(1000);
  json payload = {{"os_version", "6.1"}, {"uuid", "U-1"},  {"imsi", "I-1"}, {"machine_type", "x86_64"},
                  {"appid", "app7"},     {"channel_id", "c3"}, {"os", "ios"},
                  {"log", json::array({{{"key", "startreport"}, {"data", ""}, {"time", "1700000000"}},
                                       {{"key", "level"}, {"data", "5%20up"}, {"time", "1700000001"}}})}};
  // The request happens between the two readings, so the answered time has to lie from `before` +
  // 1000 to `after` + 1000. This allows for a second ticking over without a guessed tolerance.
  time_t before = time(nullptr);
  Reply reply = request("POST", "/index.php?r=log/logs", wrap(payload), "text/plain");
  time_t after = time(nullptr);
  ASSERT_EQ(reply.status, 200) << reply.body;
  json answer = reply.parsed();
  ASSERT_TRUE(answer["result"].is_number_integer()) << reply.body;
  EXPECT_GE(answer["result"].get<long long>(), before + 1000);
  EXPECT_LE(answer["result"].get<long long>(), after + 1000);

  auto rows = kelo::readStoredLogs(server_->store());
  ASSERT_EQ(rows.size(), 2u);
  const char* keys[] = {"startreport", "level"};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(rows[i]["key"], keys[i]);
    EXPECT_EQ(rows[i]["appid"], "app7");
    EXPECT_EQ(rows[i]["channel_id"], "c3");
    EXPECT_EQ(rows[i]["uuid"], "U-1");
    EXPECT_EQ(rows[i]["imsi"], "I-1");
    EXPECT_EQ(rows[i]["machine_type"], "x86_64");
    // The record is kept whole beside the columns taken from it, so it must equal the object that
    // was sent.
    EXPECT_EQ(rows[i]["record"], payload["log"][i]);
    // The time received is the server's real clock, not the offset one.
    EXPECT_GE(rows[i]["received"].get<long long>(), before);
    EXPECT_LE(rows[i]["received"].get<long long>(), after);
  }
  // The percent escape is stored as it came and is not turned into a space.
  EXPECT_EQ(rows[1]["data"], "5%20up");
}

// Batches of whole statements of several rows, of single rows, and of both.
TEST_P(ServerLogTest, BatchesOfEverySizeAreStoredWholeInOrder) {
  // The rounds add to one store, so each round's rows begin where the last ended: the batch of 1
  // is row 0, the batch of 10 is rows 1 to 10, and the batch of 23 is rows 11 to 33.
  size_t before = 0;
  for (int count : {1, 10, 23}) {
    json records = json::array();
    for (int i = 0; i < count; ++i) {
      json record = {{"key", "k" + std::to_string(i)}};  // short: the whole payload stays within DES's limit
      if (i % 3 == 1) record["data"] = i;  // not text: stored as its JSON
      if (i % 3 == 2) record["data"] = nullptr;
      records.push_back(record);
    }
    json payload = {{"appid", "app" + std::to_string(count)}, {"uuid", "U"}, {"log", records}};
    Reply reply = request("POST", "/index.php?r=log/logs", wrap(payload), "text/plain");
    ASSERT_EQ(reply.status, 200) << count << ": " << reply.body;
    auto rows = kelo::readStoredLogs(server_->store());
    ASSERT_EQ(rows.size(), before + static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      const json& row = rows[before + static_cast<size_t>(i)];
      EXPECT_EQ(row["key"], records[i]["key"]) << count << " #" << i;
      EXPECT_EQ(row["appid"], payload["appid"]) << count << " #" << i;
      EXPECT_EQ(row["uuid"], "U");
      EXPECT_TRUE(row["imsi"].is_null());
      // Records 0 and 2 both read back with null data, though one has no "data" member and the
      // other has an explicit null. Comparing the whole record shows that this difference is still
      // kept.
      EXPECT_EQ(row["record"], records[i]);
      // For record 1 the data column holds the text "1", while the record itself keeps the number.
      if (i % 3 == 1) EXPECT_EQ(row["data"], std::to_string(i));
      else EXPECT_TRUE(row["data"].is_null()) << count << " #" << i;
    }
    before = rows.size();
  }
}

TEST_P(ServerLogTest, BodiesThatDoNotDecryptOrParseAre400AndStoreNothing) {
  // The bodies fail one layer after another: the outer JSON, its "s" member, the Base64, the DES
  // step, the inner JSON and finally the shape of the log. Those made with `encrypt` or `wrap` use
  // the right key, so they decrypt and are refused for their content.
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"empty", ""},
      {"not json", "s=abc"},
      {"no s", R"({"t":"x"})"},
      {"s not text", R"({"s":12})"},
      {"not base64", R"({"s":"***"})"},
      {"not DES", kelo::jsonText({{"s", "QUJDREVGR0g="}})},
      {"decrypts to text", kelo::jsonText({{"s", encrypt("hello")}})},
      {"decrypts to an array", kelo::jsonText({{"s", encrypt("[1,2]")}})},
      {"log not an array", wrap({{"appid", "a"}, {"log", "x"}})},
      // One bad record refuses the whole batch: the good one before it is not kept.
      {"a record not an object", wrap({{"appid", "a"}, {"log", json::array({{{"key", "ok"}}, 5})}})},
  };
  for (const auto& [what, body] : bodies) {
    Reply reply = request("POST", "/index.php?r=log/logs", body, "text/plain");
    EXPECT_EQ(reply.status, 400) << what;
    // These refusals carry no server time, unlike the 429 answers checked in `expectRefused`.
    EXPECT_FALSE(reply.parsed().contains("result")) << what;
  }
  // Counted once after all the bodies, so a row left behind by any of them, including the good
  // record ahead of a bad one, shows up here.
  EXPECT_EQ(stored(), 0u);
  // A payload without "log" is a clock request: answered, nothing stored.
  Reply clock = request("POST", "/index.php?r=log/logs", wrap({{"appid", "a"}}), "text/plain");
  EXPECT_EQ(clock.status, 200);
  EXPECT_TRUE(clock.parsed()["result"].is_number());
  EXPECT_EQ(stored(), 0u);
}

TEST_P(ServerLogTest, ABatchSentAgainIsStoredOnceAndAnsweredAsTheFirst) {
  // `update` replaces members of the same name, so an `extra` with "appid" sends the batch as
  // another app. Each call uploads two records.
  auto send = [&](const json& extra) {
    json payload = {{"appid", "app1"}, {"log", json::array({{{"key", "a"}}, {{"key", "b"}}})}};
    payload.update(extra);
    return request("POST", "/index.php?r=log/logs", wrap(payload), "text/plain");
  };
  for (int i = 0; i < 3; ++i) {
    Reply reply = send({{"batch", "b-1"}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(reply.parsed()["result"].is_number_integer()) << reply.body;
  }
  // Three sends of one named batch leave only the two records of the first, and the repeats still
  // get 200 with a time, so a client that lost the first answer can stop resending.
  EXPECT_EQ(stored(), 2u);
  EXPECT_EQ(send({{"batch", "b-2"}}).status, 200);
  EXPECT_EQ(send({{"batch", "b-1"}, {"appid", "app2"}}).status, 200);  // batch names are per app
  // Two records each from "b-1" of app1, "b-2" of app1 and "b-1" of app2.
  EXPECT_EQ(stored(), 6u);
  // Uploads without a name (older SDKs) are stored each time they come.
  EXPECT_EQ(send(json::object()).status, 200);
  EXPECT_EQ(send(json::object()).status, 200);
  // The two unnamed uploads are identical, yet both are stored: 6 + 2 + 2.
  EXPECT_EQ(stored(), 10u);
  // A name that is not one refuses the upload.
  for (const json& bad : {json(5), json(""), json(std::string(65, 'a')), json("a b"), json("a\n")})
    EXPECT_EQ(send({{"batch", bad}}).status, 400) << bad.dump();
  // A number, an empty name, 65 characters, a space and a trailing newline were each refused, and
  // none of these uploads left a record behind.
  EXPECT_EQ(stored(), 10u);
}

TEST_P(ServerLogTest, HousekeepingRemovesOldRecordsAndBatchNamesAndKeepsRecentOnes) {
  server_.reset();
  startServer(0, [](kelo::DevServerOptions& o) { o.logRetentionDays = 30; });
  const std::string body = wrap({{"appid", "app1"}, {"batch", "b-1"}, {"log", json::array({{{"key", "a"}}, {{"key", "b"}}})}});
  ASSERT_EQ(request("POST", "/index.php?r=log/logs", body, "text/plain").status, 200);
  const int64_t now = time(nullptr);
  // `maintain` takes the current time as an argument, so the test can go forward in days without
  // waiting and without changing the server's clock.
  server_->maintain(now + 10 * 86400);  // within the retention, the batch name still known
  EXPECT_EQ(stored(), 2u);
  ASSERT_EQ(request("POST", "/index.php?r=log/logs", body, "text/plain").status, 200);
  // Still two: the repeated upload was recognised, so housekeeping after 10 days removed neither
  // the records nor the batch name.
  EXPECT_EQ(stored(), 2u);
  // 40 days is past the retention of 30, so records and name now go together. If the name outlived
  // its records, a resend would be answered with 200 and nothing would be stored.
  server_->maintain(now + 40 * 86400);
  EXPECT_EQ(stored(), 0u);
  // The name went with them: sent again, the batch is new.
  ASSERT_EQ(request("POST", "/index.php?r=log/logs", body, "text/plain").status, 200);
  EXPECT_EQ(stored(), 2u);
  std::ifstream in(settings_.dir() + "/requests.log");
  std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Store failures are logged with the prefix "store: ", as the next test shows. Its absence means
  // that housekeeping met no database error.
  EXPECT_EQ(logged.find("store: "), std::string::npos) << logged;
}

// PostgreSQL refusing connections (its sessions ended, new ones not let in):
// 503 with Retry-After and the cause logged; let in again, the server goes on.
TEST_P(ServerLogTest, ADatabaseThatIsDownGives503AndTheServerRecovers) {
  if (GetParam() != "postgres") GTEST_SKIP() << "the SQLite case is the full disk of ServerFullDiskTest";
  // Returns the full reply because the test reads the Retry-After header. The batch name is a
  // parameter so that the retries after the outage can repeat the name used during it.
  auto upload = [&](const std::string& batch) {
    return kelo::test::httpsRequest(server_->baseUrl() + "/index.php?r=log/logs", *settings_.settings().caFile, "POST",
                                    wrap({{"appid", "a"}, {"batch", batch}, {"log", json::array({{{"key", "k"}}})}}),
                                    "text/plain");
  };
  // One upload succeeds before the outage, so the server has an open connection that the refusal
  // will then cut.
  ASSERT_EQ(upload("before").status, 200);
  ASSERT_TRUE(databaseTakesConnections(false));
  auto down = upload("during");
  EXPECT_EQ(down.status, 503) << down.body;
  EXPECT_EQ(down.headers["retry-after"], "5");
  EXPECT_NE(down.body.find("database_unavailable"), std::string::npos) << down.body;
  std::ifstream in(settings_.dir() + "/requests.log");
  std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(logged.find("store: could not store the records: "), std::string::npos) << logged;

  ASSERT_TRUE(databaseTakesConnections(true));
  // Each pooled connection learns of its end when next used, and opens again.
  int status = 0;
  // At most five attempts, stopping at the first 200. Repeating is harmless because the batch has
  // a name: however many attempts reach the store, its record is kept once.
  for (int attempt = 0; attempt <= 4 && status != 200; ++attempt) status = upload("during").status;
  EXPECT_EQ(status, 200);
  // One record from "before" and one from "during".
  EXPECT_EQ(stored(), 2u);
}

TEST_P(ServerLogTest, ABatchSentSeveralTimesAtOnceIsStoredOnce) {
  json payload = {{"appid", "app1"}, {"batch", "together"}, {"log", json::array({{{"key", "a"}}})}};
  // The body, URL and CA path are prepared before the threads start, and the threads only read
  // them. All eight therefore send the very same batch.
  const std::string body = wrap(payload);
  const std::string url = server_->baseUrl() + "/index.php?r=log/logs";
  const std::string ca = *settings_.settings().caFile;
  std::vector<std::thread> senders;
  // Several threads add to this count, hence the atomic. The assertions wait until the threads
  // have been joined.
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i)
    senders.emplace_back([&] {
      // Each thread gets a main context of its own as its thread default, so the asynchronous work
      // of its request is not handled in a context that another thread is running. It is popped
      // before being released, on the same thread that pushed it.
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      if (kelo::test::httpsRequest(url, ca, "POST", body, "text/plain").status == 200) ++answered;
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
  for (auto& t : senders) t.join();
  EXPECT_EQ(answered, 8);
  // All eight senders are told 200, yet the batch is there once, so the check for a known name
  // holds between simultaneous requests and not just one after another.
  EXPECT_EQ(stored(), 1u);
}

class ServerLogLimitTest : public ServerLogTest {
 protected:
  // A batch of `count` records from the app `appid`.
  Reply upload(int count, const std::string& appid = "app1") {
    // The upload has no batch name, so identical calls count as new records each time. The limit
    // tests rely on this.
    json records = json::array();
    for (int i = 0; i < count; ++i) records.push_back({{"key", "k" + std::to_string(i)}, {"data", ""}, {"time", "1"}});
    return request("POST", "/index.php?r=log/logs", wrap({{"appid", appid}, {"log", records}}), "text/plain");
  }
  // 429, with the clock the SDK reads from every answer.
  void expectRefused(const Reply& reply, const std::string& code) {
    // A refusal for volume still has to carry the server's time, since a client reads its clock
    // from this answer too.
    EXPECT_EQ(reply.status, 429) << reply.body;
    EXPECT_EQ(reply.parsed().value("error", ""), code);
    EXPECT_TRUE(reply.parsed()["result"].is_number_integer()) << reply.body;
  }
};

TEST_P(ServerLogLimitTest, PerClientRateLimitAnswers429AndKeepsNoneOfTheRefusedBatch) {
  server_.reset();
  startServer(0, [](kelo::DevServerOptions& o) {
    // The bucket starts with 5. A batch of 3 leaves 2, the next 3 do not fit and are refused, then
    // a batch of 2 empties it and a single record is refused.
    o.logBurst = 5;
    o.logRatePerSecond = 1e-6;  // no refill within the test
  });
  EXPECT_EQ(upload(3).status, 200);
  expectRefused(upload(3), "rate_limited");  // 2 left: the whole batch is refused
  EXPECT_EQ(stored(), 3u);
  // This succeeds only because the refused batch of 3 took nothing from the bucket. Had it used up
  // the 2 that were left, this upload would be refused as well.
  EXPECT_EQ(upload(2).status, 200);
  EXPECT_EQ(stored(), 5u);
  expectRefused(upload(1), "rate_limited");
  // A clock request costs one record too once the bucket is empty.
  expectRefused(Reply(request("POST", "/index.php?r=log/logs", wrap({{"appid", "a"}}), "text/plain")),
                "rate_limited");
  EXPECT_EQ(stored(), 5u);
}

TEST_P(ServerLogLimitTest, ALimitOfZeroIsNoLimit) {
  server_.reset();
  startServer(0, [](kelo::DevServerOptions& o) {
    // A burst of 1 would refuse a batch of 20, so the uploads below show that a rate of zero
    // switches the burst limit off too.
    o.logBurst = 1;
    o.logRatePerSecond = 0;
    o.logDailyQuota = 0;
  });
  for (int i = 0; i < 5; ++i) EXPECT_EQ(upload(20).status, 200) << i;
  EXPECT_EQ(stored(), 100u);
}

TEST_P(ServerLogLimitTest, PerAppDailyQuotaAnswers429AndKeepsNoneOfTheRefusedBatch) {
  server_.reset();
  // With a quota of 4, app1 stores 3, is refused 2 more (that would make 5), then stores 1 to
  // reach exactly 4 and is refused the next. The quota may be filled but not passed, and a refused
  // batch is not counted.
  startServer(0, [](kelo::DevServerOptions& o) { o.logDailyQuota = 4; });
  EXPECT_EQ(upload(3).status, 200);
  expectRefused(upload(2), "quota_exceeded");
  EXPECT_EQ(stored(), 3u);
  EXPECT_EQ(upload(2, "app2").status, 200);  // each app has its own quota
  EXPECT_EQ(upload(1).status, 200);
  expectRefused(upload(1), "quota_exceeded");
  expectRefused(upload(5, "app3"), "quota_exceeded");  // larger than a whole day's quota
  auto rows = kelo::readStoredLogs(server_->store());
  // Three and one from app1 and two from app2. The refused batch of app3 leaves no trace.
  ASSERT_EQ(rows.size(), 6u);
  std::map<std::string, int> perApp;
  for (auto& row : rows) perApp[row["appid"].get<std::string>()]++;
  EXPECT_EQ(perApp, (std::map<std::string, int>{{"app1", 4}, {"app2", 2}}));
  // The count survives a restart: it is kept in the store.
  server_.reset();
  // The new server gets the same quota and the same store. Were the count held in memory, app1
  // would start at zero again and this upload would be accepted.
  startServer(0, [](kelo::DevServerOptions& o) { o.logDailyQuota = 4; });
  expectRefused(upload(1), "quota_exceeded");
}

// ---- orders and the sandbox cashiers --------------------------------------

class ServerPayTest : public ServerRoutesTest {
 protected:
  // A new player's access token.
  std::string tokenOf(const std::string& username) {
    // Registering already answers with a token, so no separate login is needed. The name must be
    // new to the store, as a second registration of it is refused.
    Reply reply = postJson("/api/register", {{"username", username}, {"password", "secret-" + username}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.parsed().value("access_token", "");
  }
  const std::string& token() {
    // Registers the player on first use, so tests that never need one do not create it. Later
    // calls return the same token, which makes all orders of a test belong to one player.
    if (token_.empty()) token_ = tokenOf("payer");
    return token_;
  }
  // An order request of the test's player for a fresh game order number.
  json orderBody(const json& fields) {
    // Numbers run G1, G2 and so on, because a game order can be paid once and a repeated number
    // would interfere with other orders. `fields` is applied last, so a test can replace the token
    // or the number, or send null in place of either.
    json body = {{"access_token", token()}, {"order_no", "G" + std::to_string(++orderCount_)}};
    body.update(fields);
    return body;
  }
  Reply placeOrder(const json& fields) { return postJson("/api/order", orderBody(fields)); }
  std::string newAlipayOrder(const json& extra = json::object()) {
    // Returns the unsigned order string; a test signs it with the key it wants to try.
    json body = orderBody({{"amount", "12.5"}, {"channel", "alipay"}});
    body.update(extra);
    Reply reply = postJson("/api/order", body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.parsed().value("orderinfo", "");
  }
  std::string sign(const std::string& order, const std::string& privateKey) {
    // The key is a parameter so that a test can also sign with a wrong one.
    auto signature = kelo::RsaKeys::signOrder(order, privateKey);
    EXPECT_TRUE(signature.has_value());
    return kelo::RsaKeys::signedOrderString(order, signature.value_or(""));
  }
  std::string confirm(const std::string& signedOrder, const std::string& action) {
    // The cashier answers 200 whether the payment went through or not. The outcome is in the
    // result text, which the caller has to check.
    Reply reply = postJson("/sandbox/alipay/confirm", {{"order", signedOrder}, {"action", action}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.parsed().value("result", "");
  }
  std::string confirmTn(const std::string& number, const std::string& action) {
    // Here the result is a plain word: "success", "fail" or "cancel".
    Reply reply = postJson("/sandbox/unionpay/confirm", {{"tn", number}, {"action", action}});
    EXPECT_EQ(reply.status, 200);
    return reply.parsed().value("result", "");
  }
  // Pays the order an /api/order answer names at its sandbox cashier; the result's status.
  std::string pay(const Reply& created) {
    json answer = created.parsed();
    // The two channels are told apart by the answer: an Alipay order has "orderinfo", the other
    // has "tn". Alipay's numeric status is returned as text, such as "9000", so that callers can
    // compare one type for both channels.
    if (answer.contains("orderinfo")) {
      std::string result = confirm(sign(answer.value("orderinfo", ""), settings_.settings().orderSigningKey), "confirm");
      return std::to_string(kelo::parseAlipayResult(result).status);
    }
    return confirmTn(answer.value("tn", ""), "confirm");
  }

 private:
  std::string token_;
  int orderCount_ = 0;
};

TEST_P(ServerPayTest, AlipayOrderStringHasTheServiceItemsInOrder) {
  std::string order = newAlipayOrder();
  auto items = kelo::alipay::parseOrderString(order);
  ASSERT_TRUE(items.has_value()) << order;
  std::vector<std::string> keys;
  // The keys are gathered in a vector and not a set, because their order is checked as well as
  // their presence.
  for (auto& item : *items) keys.push_back(item.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"partner", "seller_id", "out_trade_no", "subject", "body", "total_fee",
                                            "notify_url", "service", "payment_type", "_input_charset", "it_b_pay"}));
  // The order asked for "12.5"; the string carries it with two decimals.
  EXPECT_EQ(kelo::alipay::itemValue(*items, "total_fee"), "12.50");
  EXPECT_EQ(kelo::alipay::itemValue(*items, "service"), "mobile.securitypay.pay");
  EXPECT_EQ(kelo::alipay::itemValue(*items, "payment_type"), "1");
  EXPECT_EQ(kelo::alipay::itemValue(*items, "_input_charset"), "utf-8");
  EXPECT_EQ(kelo::alipay::itemValue(*items, "it_b_pay"), "30m");
  EXPECT_NE(newAlipayOrder(), order);  // a new trade number each time

  // The amount may also be a JSON number, not just text.
  Reply union1 = placeOrder({{"amount", 1}, {"channel", "unionpay"}});
  ASSERT_EQ(union1.status, 200);
  EXPECT_TRUE(std::regex_match(union1.parsed().value("tn", ""), std::regex("[0-9]{21}"))) << union1.body;
}

TEST_P(ServerPayTest, BadOrderRequestsAre400) {
  // The other fields are filled in validly by `orderBody`, so the field shown is the one refused:
  // a missing or unknown channel, amounts that are zero, negative, finer than two decimals,
  // written with an exponent or too large, and bad order numbers. Quotes and '&' are refused in
  // the texts because they separate the items of an order string.
  const std::vector<json> bodies = {
      {{"amount", "1"}},
      {{"amount", "1"}, {"channel", "wechat"}},
      {{"channel", "alipay"}},
      {{"amount", "0"}, {"channel", "alipay"}},
      {{"amount", "-1"}, {"channel", "alipay"}},
      {{"amount", "1.005"}, {"channel", "alipay"}},
      {{"amount", "1e3"}, {"channel", "alipay"}},
      {{"amount", 0.001}, {"channel", "alipay"}},
      {{"amount", "10000000"}, {"channel", "unionpay"}},
      {{"amount", "1"}, {"channel", "alipay"}, {"subject", "a\"&b=\"c"}},
      {{"amount", "1"}, {"channel", "alipay"}, {"order_no", nullptr}},
      {{"amount", "1"}, {"channel", "alipay"}, {"order_no", ""}},
      {{"amount", "1"}, {"channel", "alipay"}, {"order_no", 12}},
      {{"amount", "1"}, {"channel", "alipay"}, {"order_no", "a\"&b"}},
      {{"amount", "1"}, {"channel", "alipay"}, {"order_no", std::string(65, 'n')}},
  };
  for (const auto& body : bodies) EXPECT_EQ(placeOrder(body).status, 400) << body.dump();
}

TEST_P(ServerPayTest, AlipayConfirmAnswersASignedResultTheSdkParserVerifies) {
  std::string order = newAlipayOrder();
  std::string result = confirm(sign(order, settings_.settings().orderSigningKey), "confirm");

  kelo::AlipayResult parsed = kelo::parseAlipayResult(result);
  EXPECT_EQ(parsed.status, 9000) << result;
  ASSERT_TRUE(parsed.resultText && parsed.signature) << result;
  // The signed text is the complete order plus the success item, so the signature ties the outcome
  // to this order and its amount.
  EXPECT_EQ(*parsed.resultText, order + "&success=\"true\"");
  EXPECT_EQ(parsed.signType, "RSA");
  // The layout the service uses: the signature item before the sign type item.
  EXPECT_EQ(result, "resultStatus={9000};memo={};result={" + *parsed.resultText + "&sign=\"" + *parsed.signature +
                        "\"&sign_type=\"RSA\"}");
  // Checked with the public key the SDK is configured with, so the result is one a client would
  // accept.
  EXPECT_TRUE(kelo::RsaKeys::verifySha1Base64(*parsed.resultText, *parsed.signature,
                                              settings_.settings().alipayPublicKey));
  // The result is signed by the sandbox key, not the order key.
  auto orderKeyPublic = kelo::RsaKeys::publicKeyOf(settings_.settings().orderSigningKey);
  ASSERT_TRUE(orderKeyPublic.has_value());
  EXPECT_FALSE(kelo::RsaKeys::verifySha1Base64(*parsed.resultText, *parsed.signature, *orderKeyPublic));
}

TEST_P(ServerPayTest, AlipayConfirmRefusesOrdersNotSignedWithTheOrderKey) {
  std::string order = newAlipayOrder();
  std::string good = sign(order, settings_.settings().orderSigningKey);
  std::string tampered = good;
  // The replacement has the same length and the signature is left as it was, so only the signed
  // amount no longer fits.
  tampered.replace(tampered.find("12.50"), 5, "00.01");
  // Cuts the string at the last "RSA", which is the value of the sign type item, and ends it with
  // "DSA" and the closing quote.
  std::string wrongType = good.substr(0, good.rfind("RSA")) + "DSA\"";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"signed with another key", sign(order, settings_.serverSettings().alipaySandboxPrivateKey)},
      {"amount changed after signing", tampered},
      {"no signature", order},
      {"signature not Base64", order + "&sign=\"%2A%2A\"&sign_type=\"RSA\""},
      {"other sign type", wrongType},
      {"empty", ""},
  };
  for (const auto& [what, signedOrder] : cases) {
    // The different causes give one and the same answer, with an empty result, so there is nothing
    // in it that a client could take for a signed payment.
    EXPECT_EQ(confirm(signedOrder, "confirm"), "resultStatus={4000};memo={订单签名错误};result={}") << what;
  }
  // Cancelling needs no valid order.
  for (const std::string& any : {good, std::string("garbage")}) {
    std::string cancelled = confirm(any, "cancel");
    EXPECT_EQ(cancelled, "resultStatus={6001};memo={用户中途取消};result={}");
    EXPECT_EQ(kelo::parseAlipayResult(cancelled).status, 6001);
  }
  // An unknown action and a missing order are malformed requests and give 400, unlike a bad
  // signature, which is answered with 200 and status 4000.
  EXPECT_EQ(postJson("/sandbox/alipay/confirm", {{"order", good}, {"action", "pay"}}).status, 400);
  EXPECT_EQ(postJson("/sandbox/alipay/confirm", {{"action", "confirm"}}).status, 400);
}

TEST_P(ServerPayTest, AlipayConfirmPaysOnlyTheIssuedOrderAndOnlyOnce) {
  // The order-signing key ships in every client: a signature proves nothing
  // about the amount. Each case is signed correctly with that key.
  const std::string key = settings_.settings().orderSigningKey;
  std::string order = newAlipayOrder({{"amount", "648"}, {"subject", "648 宝石"}});
  auto items = kelo::alipay::parseOrderString(order);
  ASSERT_TRUE(items.has_value());
  // The trade number is read out of the order string; the checks below use it to find the order in
  // the store and in the log.
  std::string id = kelo::alipay::itemValue(*items, "out_trade_no").value_or("");
  // Changes the first occurrence of `from` in a copy of the order. `from` has to be present:
  // otherwise `replace` is given a position past the end and throws, so a case cannot silently
  // send the unchanged order.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string changed = order;
    changed.replace(changed.find(from), from.size(), to);
    return changed;
  };
  // The order with two amounts matters because reading the first one and reading the last one
  // would give different prices. It is refused rather than resolved either way.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"amount lowered", with("total_fee=\"648.00\"", "total_fee=\"0.01\"")},
      {"subject changed", with("subject=\"648 宝石\"", "subject=\"6 宝石\"")},
      {"unknown order number", with(id, "KL00000000000000000000")},
      {"amount given twice", order + "&total_fee=\"0.01\""},
      {"no amount", with("&total_fee=\"648.00\"", "")},
  };
  for (const auto& [what, tampered] : refused)
    EXPECT_EQ(confirm(sign(tampered, key), "confirm"), "resultStatus={4000};memo={订单信息不符};result={}") << what;
  auto status = [&] {
    // Reads the order from the store itself, where the third column is its status, so the test
    // does not have to trust the cashier's own answer.
    auto found = server_->store().session()->run(kelo::Statement::selectOrder, {id, std::string("alipay")});
    return found.rows.empty() ? std::string("missing") : found.rows[0][2].value_or("");
  };
  // None of the refused attempts changed the stored order, so the genuine one can still be paid
  // below.
  EXPECT_EQ(status(), "created");
  std::string log = kelo::test::readFile(settings_.dir() + "/requests.log");
  // The log names the item that differed, while the client was told only that the order details do
  // not match.
  EXPECT_NE(log.find("alipay confirm refused: order " + id + ": signed total_fee differ from the stored order"),
            std::string::npos) << log;

  EXPECT_EQ(kelo::parseAlipayResult(confirm(sign(order, key), "confirm")).status, 9000);
  EXPECT_EQ(status(), "paid");
  // The same valid order a second time gets a message of its own, not a second signed success.
  EXPECT_EQ(confirm(sign(order, key), "confirm"), "resultStatus={4000};memo={订单已支付};result={}");
}

TEST_P(ServerPayTest, UnionPayConfirmSucceedsOnceForAKnownTransaction) {
  std::string tn = placeOrder({{"amount", "3"}, {"channel", "unionpay"}}).parsed().value("tn", "");
  ASSERT_FALSE(tn.empty());
  // Cancelling leaves the order unpaid, so the confirmation on the next line still succeeds.
  EXPECT_EQ(confirmTn(tn, "cancel"), "cancel");
  EXPECT_EQ(confirmTn(tn, "confirm"), "success");
  EXPECT_EQ(confirmTn(tn, "confirm"), "fail");  // already paid
  // It has the 21 digits of a real transaction number, so it fails because no such order exists
  // and not because of its form.
  EXPECT_EQ(confirmTn("123456789012345678901", "confirm"), "fail");
  std::string alipayNo = kelo::alipay::itemValue(*kelo::alipay::parseOrderString(newAlipayOrder()), "out_trade_no")
                             .value_or("");
  EXPECT_EQ(confirmTn(alipayNo, "confirm"), "fail");  // not a UnionPay transaction
}

TEST_P(ServerPayTest, CashierPagesShowTheOrderEscapedWithBothButtons) {
  std::string order = newAlipayOrder({{"subject", "宝石<b>x</b>"}});
  std::string signedOrder = sign(order, settings_.settings().orderSigningKey);
  Reply page = request("GET", "/sandbox/alipay/cashier?order=" + escape(signedOrder) + "&scheme=demo");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType, "text/html");
  for (const char* part : {"确认支付", "取消", "12.50", "宝石&lt;b&gt;x&lt;/b&gt;", "kelo-sandbox://result?value=",
                           "/sandbox/alipay/confirm"})
    EXPECT_NE(page.body.find(part), std::string::npos) << part;
  // The raw markup must be absent as well: finding the escaped form above would not rule out a
  // second, unescaped copy elsewhere on the page.
  EXPECT_EQ(page.body.find("<b>x</b>"), std::string::npos);
  // The order travels back to the confirm call inside an attribute, quotes escaped.
  EXPECT_EQ(page.body.find(signedOrder), std::string::npos);
  // The order string is full of double quotes, and an unescaped one would end the attribute early
  // and cut the order short.
  EXPECT_NE(page.body.find("&quot;"), std::string::npos);

  std::string tn = placeOrder({{"amount", "3"}, {"channel", "unionpay"}}).parsed().value("tn", "");
  Reply union1 = request("GET", "/sandbox/unionpay/cashier?tn=" + tn + "&mode=00");
  ASSERT_EQ(union1.status, 200);
  for (const char* part : {"确认支付", "取消", "3.00", "/sandbox/unionpay/confirm", "kelo-sandbox://result?value="})
    EXPECT_NE(union1.body.find(part), std::string::npos) << part;
  EXPECT_NE(union1.body.find(tn), std::string::npos);

  // The request log keeps the order and the transaction number out.
  std::string log = kelo::test::readFile(settings_.dir() + "/requests.log");
  // The names of the query parameters are kept and their values replaced by "...", so the log
  // still shows which route was used and how.
  EXPECT_NE(log.find(R"("target":"/sandbox/alipay/cashier?order=...&scheme=...","status":200,)"), std::string::npos)
      << log;
  EXPECT_EQ(log.find(tn), std::string::npos);
  EXPECT_EQ(request("GET", "/sandbox/alipay/cashier").status, 400);
}

TEST_P(ServerPayTest, AGameOrderIsPaidOnceWhicheverChannelAndHowever) {
  // Each channel pays a game order; the next order for it is refused, on
  // either channel, and a second order made before the payment cannot pay.
  for (const std::string channel : {"alipay", "unionpay"}) {
    const json fields = {{"amount", "6"}, {"channel", channel}, {"order_no", "once-" + channel}};
    Reply first = placeOrder(fields);
    Reply spare = placeOrder(fields);  // a second attempt while unpaid is allowed...
    ASSERT_EQ(first.status, 200) << first.body;
    ASSERT_EQ(spare.status, 200) << spare.body;
    EXPECT_EQ(first.parsed()["order_no"], "once-" + channel);
    // Both attempts share one game order number but have separate trade numbers, so each could be
    // taken to a cashier.
    EXPECT_NE(first.parsed()["out_trade_no"], spare.parsed()["out_trade_no"]);
    EXPECT_EQ(pay(first), channel == "alipay" ? "9000" : "success");
    // The paid number is tried again on both channels, since a check limited to the channel that
    // was paid would let the other one through.
    for (const std::string other : {"alipay", "unionpay"}) {
      json again = fields;
      again["channel"] = other;
      Reply refused = placeOrder(again);
      EXPECT_EQ(refused.status, 409) << channel << " then " << other;
      EXPECT_EQ(refused.parsed()["error"], "already_paid");
    }
    // ...but cannot be paid once the game order is.
    EXPECT_EQ(pay(spare), channel == "alipay" ? "4000" : "fail") << channel;
  }
  // The number is the player's own: another player's game order with the same number is theirs to pay.
  std::string other = tokenOf("other-payer");
  // The number "once-alipay" was already paid by the first player. Accepting it here shows that
  // numbers are looked up per player.
  Reply theirs = postJson("/api/order",
                          {{"access_token", other}, {"order_no", "once-alipay"}, {"amount", "6"}, {"channel", "alipay"}});
  ASSERT_EQ(theirs.status, 200) << theirs.body;
  EXPECT_EQ(pay(theirs), "9000");
  // A number is one purchase: another amount for it is refused.
  ASSERT_EQ(placeOrder({{"amount", "6"}, {"channel", "alipay"}, {"order_no", "one-purchase"}}).status, 200);
  // The first order for this number is still unpaid, so the refusal comes from the changed amount
  // and carries a different error from that of a paid order.
  Reply changed = placeOrder({{"amount", "7"}, {"channel", "alipay"}, {"order_no", "one-purchase"}});
  EXPECT_EQ(changed.status, 409);
  EXPECT_EQ(changed.parsed()["error"], "order_conflict");
}

TEST_P(ServerPayTest, RoutesThatActForAPlayerTakeOnlyTheirValidToken) {
  // Alice's order, and tokens in each state. "other" is Bob's valid token.
  std::string alice = tokenOf("alice");
  Reply made = postJson("/api/order",
                        {{"access_token", alice}, {"order_no", "A1"}, {"amount", "3"}, {"channel", "unionpay"}});
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string id = made.parsed().value("out_trade_no", "");
  std::string bob = tokenOf("bob");
  std::string revoked = tokenOf("carol");
  ASSERT_EQ(postJson("/api/logout", {{"access_token", revoked}}).status, 200);
  // An expired session of a real player, as the store keeps it.
  const std::string expired = "expired-token-of-alice";
  // The session row is written directly because a real token lasts a day, longer than a test can
  // wait. It is keyed by the token's hash, was created two days ago and ended 60 seconds ago.
  ASSERT_EQ(server_->store()
                .session()
                ->run(kelo::Statement::insertSession,
                      {kelo::Bytes{kelo::servercrypto::sha256(expired)}, std::string("alice"),
                       int64_t{time(nullptr) - 2 * 86400}, int64_t{time(nullptr) - 60}})
                .status,
            kelo::StoreResult::ok);

  struct Route {
    const char* path;
    json fields;
  };
  // Apart from the token each request is complete and valid, and the order exists, so a 401 can
  // come only from the token.
  const std::vector<Route> routes = {
      {"/api/order", {{"order_no", "A2"}, {"amount", "3"}, {"channel", "alipay"}}},
      {"/api/order/status", {{"out_trade_no", id}}},
      {"/api/logout", json::object()},
  };
  struct Token {
    const char* what;
    std::optional<std::string> token;
  };
  const std::vector<Token> tokens = {
      {"no token", std::nullopt},   {"empty token", std::string()},   {"unknown", std::string(64, 'a')},
      {"expired", expired},         {"revoked", revoked},             {"not text", std::nullopt},
  };
  for (const auto& route : routes) {
    for (const auto& [what, token] : tokens) {
      json body = route.fields;
      if (token) body["access_token"] = *token;
      // The table has no token for this case. The number is put in here instead, because the token
      // field can hold only text.
      if (std::string(what) == "not text") body["access_token"] = 42;
      Reply reply = postJson(route.path, body);
      EXPECT_EQ(reply.status, 401) << route.path << " with " << what << ": " << reply.body;
      EXPECT_EQ(reply.parsed()["error"], "unauthorized") << route.path << " with " << what;
    }
  }
  // Another player's valid token: the order is theirs, Alice's state is not shown to them.
  json bobsOrder = routes[0].fields;
  bobsOrder["access_token"] = bob;
  EXPECT_EQ(postJson("/api/order", bobsOrder).status, 200);
  Reply peek = postJson("/api/order/status", {{"access_token", bob}, {"out_trade_no", id}});
  // Another player's order is answered like one that does not exist, so trade numbers cannot be
  // probed for.
  EXPECT_EQ(peek.status, 404);
  EXPECT_EQ(peek.body.find(id), std::string::npos);
  // The valid token: the order is recorded for the player with the game's number.
  Reply state = postJson("/api/order/status", {{"access_token", alice}, {"out_trade_no", id}});
  ASSERT_EQ(state.status, 200) << state.body;
  // The whole object is compared, so an added field, such as the name of the player, would fail
  // the test as well.
  EXPECT_EQ(state.parsed(), (json{{"out_trade_no", id}, {"order_no", "A1"}, {"channel", "unionpay"},
                                  {"amount", "3.00"}, {"status", "created"}}));
  // The trade number from the order answer is passed as the UnionPay transaction number; for this
  // channel they are the same.
  EXPECT_EQ(confirmTn(id, "confirm"), "success");
  EXPECT_EQ(postJson("/api/order/status", {{"access_token", alice}, {"out_trade_no", id}}).parsed()["status"], "paid");
  // Logging out with Bob's token ends Bob's session only; then his token is refused.
  EXPECT_EQ(postJson("/api/logout", {{"access_token", bob}}).status, 200);
  EXPECT_EQ(postJson("/api/order/status", {{"access_token", bob}, {"out_trade_no", id}}).status, 401);
  // A second logout with the same token is unauthorised, since its session is already gone.
  EXPECT_EQ(postJson("/api/logout", {{"access_token", bob}}).status, 401);
  EXPECT_EQ(postJson("/api/order/status", {{"access_token", alice}, {"out_trade_no", id}}).status, 200);
}

TEST_P(ServerPayTest, LoginTokensCarryTheirExpiry) {
  Reply login = postJson("/api/register", {{"username", "dora"}, {"password", "secret-dora"}});
  ASSERT_EQ(login.status, 200);
  // The lifetime is given twice, as seconds from now and as a point in time, 86400 being one day.
  // The allowance of 60 seconds covers the time between the server's clock reading and the test's.
  EXPECT_EQ(login.parsed()["expires_in"], 86400);
  const int64_t at = login.parsed().value("expires_at", int64_t{0});
  EXPECT_NEAR(static_cast<double>(at), static_cast<double>(time(nullptr) + 86400), 60);
}

// The account and order routes tell a failing store as every route does: the
// store's text in the log (never to the client), 500 for a statement that
// fails, and 503 with Retry-After for a database that cannot work now.
TEST_P(ServerPayTest, AccountAndOrderRoutesTellAFailingStoreAsTheOtherRoutesDo) {
  // This order is placed while the store still works, because one of the cases asks for its status
  // after the table is gone.
  Reply made = placeOrder({{"amount", "2"}, {"channel", "unionpay"}});
  ASSERT_EQ(made.status, 200) << made.body;
  struct Case {
    const char* path;
    json body;
    const char* table;   // dropped before the request: its statement fails
    const char* failed;  // what the log says could not be done
  };
  // The orders first: the sessions they are authorised by are still there.
  const std::vector<Case> cases = {
      {"/api/order", orderBody({{"amount", "1"}, {"channel", "alipay"}}), "orders", "could not read the orders"},
      {"/api/order/status", {{"access_token", token()}, {"out_trade_no", made.parsed().value("out_trade_no", "")}},
       "orders", "could not read the order"},
      {"/api/login", {{"username", "payer"}, {"password", "secret-payer"}}, "sessions", "could not store the session"},
      {"/api/register", {{"username", "newcomer"}, {"password", "secret-newcomer"}}, "sessions",
       "could not store the session"},
      {"/api/logout", {{"access_token", token()}}, "sessions", "could not read the session"},
  };
  // The table is dropped over a separate connection while the server keeps running, so its next
  // statement fails although the database itself can be reached.
  auto dropTable = [&](const std::string& table) {
    if (GetParam() == "postgres") {
      ASSERT_EQ(std::system(("psql -q -v ON_ERROR_STOP=1 '" + database_->url() + "' -c 'DROP TABLE " + table +
                             " CASCADE' >/dev/null").c_str()),
                0);
      return;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((*settings_.serverSettings().dataDir + "/dev.sqlite").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, ("DROP TABLE " + table).c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  };
  std::set<std::string> dropped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Several cases share a table. `insert` reports true just the first time, so each table is
    // dropped once, right before the first case that needs it gone.
    if (dropped.insert(c.table).second) dropTable(c.table);
    Reply reply = postJson(c.path, c.body);
    EXPECT_EQ(reply.status, 500) << reply.body;
    EXPECT_EQ(reply.parsed()["error"], "database") << reply.body;
    // The client gets the short description only. The two searches below expect the same words
    // followed by a colon and the store's own text in the log.
    EXPECT_EQ(reply.parsed()["message"], c.failed) << reply.body;
    const std::string logged = kelo::test::readFile(settings_.dir() + "/requests.log");
    EXPECT_NE(logged.find(std::string("\"store: ") + c.failed + ": "), std::string::npos) << logged;
    EXPECT_NE(logged.find(std::string("\"error\":\"database: ") + c.failed + ": "), std::string::npos) << logged;
  }
  if (GetParam() != "postgres") return;  // SQLite's unavailable case is the full disk of ServerFullDiskTest

  // PostgreSQL refusing connections: every one of these routes is told to come back.
  ASSERT_TRUE(databaseTakesConnections(false));
  // The tables are still missing at this point, but the connection now fails before a statement
  // can, so the same requests give 503 instead of 500.
  for (const Case& c : cases) {
    auto reply = kelo::test::httpsRequest(server_->baseUrl() + c.path, *settings_.settings().caFile, "POST",
                                          kelo::jsonText(c.body), "application/json");
    EXPECT_EQ(reply.status, 503) << c.path << ": " << reply.body;
    EXPECT_EQ(reply.headers["retry-after"], "5") << c.path;
    EXPECT_NE(reply.body.find("database_unavailable"), std::string::npos) << c.path << ": " << reply.body;
  }
  // Connections are allowed again so that the database is left usable when the fixture is taken
  // down.
  EXPECT_TRUE(databaseTakesConnections(true));
}

// The sandbox cashiers tell a failing store as the other routes do, never as
// an order state: "already paid", "fail" or "unknown transaction" would tell
// the player something of an order the store never looked at. A database that
// is down leaves the orders as they were: once it is back they are paid.
TEST_P(ServerPayTest, SandboxCashiersTellAFailingStoreNeverAsAnOrderState) {
  // Both orders are made while the store works. They are used during the outage, after it and once
  // the table is gone.
  const std::string order = sign(newAlipayOrder(), settings_.settings().orderSigningKey);
  const std::string tn = placeOrder({{"amount", "3"}, {"channel", "unionpay"}}).parsed().value("tn", "");
  ASSERT_FALSE(tn.empty());
  struct Case {
    const char* method;
    std::string path;
    json body;           // null: none
    const char* failed;  // what the log says could not be done
  };
  // The texts differ because the routes touch the store differently: the Alipay confirmation first
  // reads the order to compare it, while the UnionPay one fails at marking the order paid.
  const std::vector<Case> cases = {
      {"POST", "/sandbox/alipay/confirm", {{"order", order}, {"action", "confirm"}}, "could not read the order"},
      {"POST", "/sandbox/unionpay/confirm", {{"tn", tn}, {"action", "confirm"}}, "could not mark the order paid"},
      {"GET", "/sandbox/unionpay/cashier?tn=" + tn, nullptr, "could not read the order"},
  };
  auto send = [&](const Case& c) {
    return kelo::test::httpsRequest(server_->baseUrl() + c.path, *settings_.settings().caFile, c.method,
                                    c.body.is_null() ? "" : kelo::jsonText(c.body), "application/json");
  };
  // Reads the file afresh on each call, so entries written by the latest request are included.
  auto logged = [&] { return kelo::test::readFile(settings_.dir() + "/requests.log"); };

  if (GetParam() == "postgres") {
    ASSERT_TRUE(databaseTakesConnections(false));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      auto reply = send(c);
      EXPECT_EQ(reply.status, 503) << reply.body;
      EXPECT_EQ(reply.headers["retry-after"], "5");
      EXPECT_NE(reply.body.find("database_unavailable"), std::string::npos) << reply.body;
      EXPECT_NE(logged().find(std::string("\"store: ") + c.failed + ": "), std::string::npos) << logged();
    }
    ASSERT_TRUE(databaseTakesConnections(true));
    // Each pooled connection learns of its end when next used, and opens again.
    auto once = [&](const Case& c) {
      kelo::test::HttpsReply reply;
      // Repeats only while the answer is 503, up to five times. Any other answer is final:
      // repeating a confirmation that succeeded would report the order as already paid.
      for (int attempt = 0; attempt <= 4 && (attempt == 0 || reply.status == 503); ++attempt) reply = send(c);
      EXPECT_EQ(reply.status, 200) << c.path << ": " << reply.body;
      return kelo::parseJson(reply.body).value_or(json()).value("result", "");
    };
    // A first successful payment after the outage shows that the refused confirmations had not
    // marked the order paid. The UnionPay order is checked in the same way below.
    EXPECT_EQ(kelo::parseAlipayResult(once(cases[0])).status, 9000);
    EXPECT_EQ(once(cases[1]), "success");
  }

  // A statement that fails (its table gone): 500, the store's text in the log only.
  if (GetParam() == "postgres") {
    ASSERT_EQ(std::system(("psql -q -v ON_ERROR_STOP=1 '" + database_->url() +
                           "' -c 'DROP TABLE orders CASCADE' >/dev/null").c_str()),
              0);
  } else {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((*settings_.serverSettings().dataDir + "/dev.sqlite").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "DROP TABLE orders", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto reply = send(c);
    const json body = kelo::parseJson(reply.body).value_or(json());
    EXPECT_EQ(reply.status, 500) << reply.body;
    EXPECT_EQ(body["error"], "database") << reply.body;
    EXPECT_EQ(body["message"], c.failed) << reply.body;
    // A "result" member is how a cashier reports a payment's outcome, so an error answer must not
    // have one.
    EXPECT_EQ(body.find("result"), body.end()) << reply.body;
    EXPECT_NE(logged().find(std::string("\"error\":\"database: ") + c.failed + ": "), std::string::npos) << logged();
  }
}

// Each fixture class is a suite of its own and needs its own instantiation, the derived ones
// included. A new fixture has to be added here, or its tests will not run against either store.
const auto kStores = ::testing::Values(std::string("sqlite"), std::string("postgres"));
INSTANTIATE_TEST_SUITE_P(Stores, ServerRoutesTest, kStores, storeName);
INSTANTIATE_TEST_SUITE_P(Stores, ServerLogTest, kStores, storeName);
INSTANTIATE_TEST_SUITE_P(Stores, ServerPayTest, kStores, storeName);
INSTANTIATE_TEST_SUITE_P(Stores, ServerLogLimitTest, kStores, storeName);

}  // namespace
