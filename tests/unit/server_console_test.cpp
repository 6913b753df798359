// The operator's console of the development server, served in process over
// TLS against both stores: who may see it (the session cookie, CSRF tokens,
// the login limit), what it answers, that values from devices and players
// reach the browser only as JSON text, and that its live streams keep to the
// server's limits and end when the server drains.
#include <gtest/gtest.h>
#include <glib.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>

#include "sdk/util/EncryptTool.h"
#include "sdk/util/JsonText.h"
#include "server/ConsoleAuth.h"
#include "server/ConsolePages.h"
#include "server/DevServer.h"
#include "tests/support/RawTlsClient.h"
#include "tests/support/TestPostgres.h"
#include "tests/support/TestSettings.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using kelo::test::RawAnswer;
using kelo::test::RawTlsClient;
using namespace std::chrono_literals;

constexpr const char* kPassword = "operator-secret-1";

// The hash is made once: its rounds are meant to be slow.
const std::string& secretHash() {
  static const std::string hash = kelo::console::hashSecret(kPassword);
  return hash;
}

std::string header(const RawAnswer& answer, const std::string& name) {
  auto it = answer.headers.find(name);
  return it == answer.headers.end() ? "" : it->second;
}

// The cookie a Set-Cookie header sets ("kelo_console=TOKEN").
std::string cookieOf(const RawAnswer& answer) {
  const std::string set = header(answer, "set-cookie");
  return set.substr(0, set.find(';'));
}

std::string csrfOf(const std::string& page) {
  std::smatch m;
  static const std::regex field(R"re(name="csrf" value="([0-9a-f]+)")re");
  return std::regex_search(page, m, field) ? m[1].str() : "";
}

std::string form(const std::map<std::string, std::string>& fields) {
  std::string body;
  for (auto& [key, value] : fields) {
    char* escaped = g_uri_escape_string(value.c_str(), nullptr, FALSE);
    body += (body.empty() ? "" : "&") + key + "=" + escaped;
    g_free(escaped);
  }
  return body;
}

class ServerConsoleTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "postgres") {
      database_ = std::make_unique<kelo::test::TestDatabase>();
      if (!database_->available()) GTEST_SKIP() << database_->why();
    }
    templates_ = settings_.dir() + "/templates";
    fs::create_directories(templates_ + "/pkg@7");
    std::ofstream(templates_ + "/pkg@7/index.html") << "<html></html>";
    start();
  }

  void start(const std::function<void(kelo::DevServerOptions&)>& adjust = {}) {
    kelo::DevServerOptions options;
    options.port = 0;
    if (database_) options.databaseUrl = database_->url();
    options.templatesDir = templates_;
    options.logFile = settings_.dir() + "/requests.log";
    options.consoleSecretHash = secretHash();
    if (adjust) adjust(options);
    server_ = std::make_unique<kelo::DevServer>();
    std::string error;
    ASSERT_TRUE(server_->start(settings_.settings(), settings_.serverSettings(), options, &error)) << error;
  }

  RawAnswer send(const std::string& method, const std::string& target, const std::string& headers = "",
                 const std::string& body = "", const std::string& type = "application/x-www-form-urlencoded") {
    RawTlsClient client(server_->port());
    EXPECT_TRUE(client.connected());
    EXPECT_TRUE(client.write(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                             headers + "Content-Type: " + type + "\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body));
    return client.readAnswer(10s);
  }

  static std::string cookieHeader(const std::string& cookie) { return "Cookie: " + cookie + "\r\n"; }

  // The login form's session: its cookie and CSRF token.
  std::pair<std::string, std::string> loginForm(const std::string& headers = "") {
    RawAnswer page = send("GET", "/console", headers);
    EXPECT_EQ(page.status, 401);
    return {cookieOf(page), csrfOf(page.body)};
  }

  RawAnswer logIn(const std::string& password, const std::string& headers = "") {
    auto [cookie, csrf] = loginForm(headers);
    return send("POST", "/console/login", headers + cookieHeader(cookie),
                form({{"csrf", csrf}, {"password", password}}));
  }

  // A signed-in session: its cookie and CSRF token.
  std::pair<std::string, std::string> signIn() {
    RawAnswer in = logIn(kPassword);
    EXPECT_EQ(in.status, 303) << in.body;
    const std::string cookie = cookieOf(in);
    RawAnswer page = send("GET", "/console/events", cookieHeader(cookie));
    EXPECT_EQ(page.status, 200);
    return {cookie, csrfOf(page.body)};
  }

  json getJson(const std::string& path, const std::string& cookie) {
    RawAnswer answer = send("GET", path, cookieHeader(cookie));
    EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
    EXPECT_EQ(header(answer, "content-type"), "application/json") << path;
    return kelo::parseJson(answer.body).value_or(json());
  }

  RawAnswer postJson(const std::string& path, const json& body) {
    return send("POST", path, "", kelo::jsonText(body), "application/json");
  }

  void upload(const json& payload) {
    const auto& s = settings_.settings();
    auto text = kelo::EncryptTool::encrypt(kelo::jsonText(payload), s.desKey, s.desIvBytes());
    ASSERT_TRUE(text);
    ASSERT_EQ(send("POST", "/index.php?r=log/logs", "", kelo::jsonText({{"s", *text}}), "text/plain").status, 200);
  }

  std::string registerPlayer(const std::string& name) {
    RawAnswer r = postJson("/api/register", {{"username", name}, {"password", "secret-password"}});
    EXPECT_EQ(r.status, 200) << r.body;
    return kelo::parseJson(r.body).value_or(json()).value("access_token", "");
  }

  kelo::test::TestSettings settings_;
  std::unique_ptr<kelo::test::TestDatabase> database_;
  std::string templates_;
  std::unique_ptr<kelo::DevServer> server_;
};

std::string storeName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

const std::vector<std::string> kPrivateRoutes = {
    "/console",          "/console/events",     "/console/orders",      "/console/players",
    "/console/packages", "/console/api/events", "/console/api/orders",  "/console/api/players",
    "/console/api/packages", "/console/api/session", "/console/api/stream", "/console/api/stream?after=0"};

TEST_P(ServerConsoleTest, EveryPageAndStreamAnswers401WithoutASignedInCookie) {
  const std::string formCookie = loginForm().first;
  const std::vector<std::pair<std::string, std::string>> callers = {
      {"no cookie", ""},
      {"an unknown token", cookieHeader("kelo_console=" + std::string(64, 'a'))},
      {"the login form's session", cookieHeader(formCookie)},
      {"the cookie under another name", cookieHeader("other=" + formCookie.substr(formCookie.find('=') + 1))},
  };
  for (const auto& [who, headers] : callers) {
    for (const auto& route : kPrivateRoutes) {
      RawAnswer answer = send("GET", route, headers);
      EXPECT_EQ(answer.status, 401) << route << " with " << who;
      EXPECT_EQ(answer.body.find("\"events\""), std::string::npos) << route;
      EXPECT_NE(header(answer, "content-type"), "text/event-stream") << route;
    }
    EXPECT_EQ(send("POST", "/console/logout", headers, form({{"csrf", "x"}})).status, 401) << who;
  }
  // Signed in, the same routes answer.
  auto [cookie, csrf] = signIn();
  for (const auto& route : kPrivateRoutes) {
    if (route.find("stream") != std::string::npos) continue;  // an endless answer; see the stream cases
    EXPECT_EQ(send("GET", route, cookieHeader(cookie)).status, 200) << route;
  }
}

TEST_P(ServerConsoleTest, ActionsWithoutTheSessionsCsrfTokenAreRefused) {
  auto [formCookie, formCsrf] = loginForm();
  auto [otherCookie, otherCsrf] = loginForm();
  const std::vector<std::pair<std::string, std::string>> logins = {
      {"no token", form({{"password", kPassword}})},
      {"another session's token", form({{"csrf", otherCsrf}, {"password", kPassword}})},
      {"a wrong token", form({{"csrf", std::string(formCsrf.size(), '0')}, {"password", kPassword}})},
  };
  for (const auto& [what, body] : logins) {
    RawAnswer answer = send("POST", "/console/login", cookieHeader(formCookie), body);
    EXPECT_EQ(answer.status, 403) << what;
    EXPECT_EQ(send("GET", "/console/api/session", cookieHeader(cookieOf(answer))).status, 401) << what;
  }
  // The same form as JSON (what another site's script could send) is no form.
  EXPECT_EQ(send("POST", "/console/login", cookieHeader(formCookie),
                 kelo::jsonText({{"csrf", formCsrf}, {"password", kPassword}}), "application/json")
                .status,
            403);

  auto [cookie, csrf] = signIn();
  // A login posted over a signed-in session leaves it as it is.
  RawAnswer again = send("POST", "/console/login", cookieHeader(cookie), form({{"password", "wrong"}}));
  EXPECT_EQ(again.status, 303);
  EXPECT_EQ(header(again, "set-cookie"), "");
  EXPECT_EQ(send("POST", "/console/logout", cookieHeader(cookie), form({{"csrf", otherCsrf}})).status, 403);
  EXPECT_EQ(send("POST", "/console/logout", cookieHeader(cookie), "").status, 403);
  EXPECT_EQ(send("GET", "/console/api/session", cookieHeader(cookie)).status, 200);
  RawAnswer out = send("POST", "/console/logout", cookieHeader(cookie), form({{"csrf", csrf}}));
  EXPECT_EQ(out.status, 303);
  EXPECT_NE(header(out, "set-cookie").find("Max-Age=0"), std::string::npos);
  EXPECT_EQ(send("GET", "/console/api/session", cookieHeader(cookie)).status, 401);
}

TEST_P(ServerConsoleTest, SessionCookieAndPagesCarryTheirProtections) {
  RawAnswer in = logIn(kPassword);
  ASSERT_EQ(in.status, 303);
  EXPECT_EQ(header(in, "location"), "/console/events");
  const std::string set = header(in, "set-cookie");
  for (const char* attribute : {"; HttpOnly", "; Secure", "; SameSite=Strict", "; Path=/console"})
    EXPECT_NE(set.find(attribute), std::string::npos) << set;
  // A new token at login: the form's token is worth nothing afterwards.
  EXPECT_NE(cookieOf(in), "");
  const std::string cookie = cookieOf(in);
  for (const std::string path : {"/console/events", "/console/api/orders"}) {
    RawAnswer page = send("GET", path, cookieHeader(cookie));
    EXPECT_EQ(header(page, "cache-control"), "no-store") << path;
    const std::string policy = header(page, "content-security-policy");
    EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << path;
    EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << path;
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << path;
    EXPECT_EQ(header(page, "access-control-allow-origin"), "") << path;
  }
  // The pages hold no script or style of their own: both are files of this server.
  for (const std::string& page : {send("GET", "/console/orders", cookieHeader(cookie)).body, loginForm().second}) {
    EXPECT_EQ(page.find("<style"), std::string::npos);
    EXPECT_EQ(page.find(" style="), std::string::npos);
    EXPECT_EQ(std::regex_search(page, std::regex("<script(?![^>]*src=\"/console/console.js\")")), false);
  }
  for (auto [path, type] : {std::pair{"/console/console.js", "text/javascript; charset=utf-8"},
                            {"/console/console.css", "text/css; charset=utf-8"}}) {
    RawAnswer asset = send("GET", path);
    EXPECT_EQ(asset.status, 200) << path;
    EXPECT_EQ(header(asset, "content-type"), type) << path;
    // Nothing is loaded from elsewhere (the SVG namespace is a name, not a load).
    EXPECT_FALSE(std::regex_search(asset.body, std::regex("https?://(?!www\\.w3\\.org/2000/svg')"))) << path;
  }
}

TEST_P(ServerConsoleTest, FailedLoginsAreLimitedPerClientAddress) {
  server_.reset();
  start([](kelo::DevServerOptions& o) { o.trustedProxies = {"127.0.0.1"}; });
  const std::string mallory = "X-Forwarded-For: 192.0.2.1\r\n";
  for (int i = 0; i < 5; ++i) {
    RawAnswer wrong = logIn("wrong password", mallory);
    EXPECT_EQ(wrong.status, 401) << i;
    EXPECT_NE(wrong.body.find("Wrong password"), std::string::npos);
  }
  // Out of tries, even the right password is turned away for a while.
  RawAnswer limited = logIn(kPassword, mallory);
  EXPECT_EQ(limited.status, 429);
  EXPECT_GE(std::stoi(header(limited, "retry-after").empty() ? "0" : header(limited, "retry-after")), 1);
  EXPECT_EQ(header(limited, "set-cookie").find("Max-Age=43200"), std::string::npos);
  // Another address is not held up by it.
  EXPECT_EQ(logIn(kPassword, "X-Forwarded-For: 192.0.2.2\r\n").status, 303);
}

TEST_P(ServerConsoleTest, ScriptFromDevicesAndPlayersReachesTheBrowserAsJsonText) {
  const std::string evil = "<script>alert('x')</script><img src=x onerror=alert(1)>";
  registerPlayer("<img src=x onerror=alert(2)>");
  upload({{"appid", "app1"}, {"channel_id", evil}, {"uuid", "dev-1"}, {"batch", "b-evil"},
          {"log", json::array({{{"key", evil}, {"data", evil}, {"time", "1"}}})}});
  auto [cookie, csrf] = signIn();
  json events = getJson("/console/api/events", cookie)["events"];
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["data"], evil);
  EXPECT_EQ(events[0]["name"], evil);
  EXPECT_EQ(events[0]["channel"], evil);
  EXPECT_EQ(events[0]["batch"], "b-evil");
  json players = getJson("/console/api/players", cookie)["players"];
  ASSERT_EQ(players.size(), 1u);
  EXPECT_EQ(players[0]["username"], "<img src=x onerror=alert(2)>");
  // The pages never carry stored values; the script places them as text only.
  EXPECT_EQ(send("GET", "/console/events", cookieHeader(cookie)).body.find("onerror"), std::string::npos);
  const std::string script = kelo::console::kScript;
  EXPECT_NE(script.find("textContent"), std::string::npos);
  for (const char* sink : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval(", "Function("})
    EXPECT_EQ(script.find(sink), std::string::npos) << sink;
  EXPECT_EQ(kelo::console::escapeHtml("<a href=\"x\">'&"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;");
}

TEST_P(ServerConsoleTest, NewUploadsArriveOnTheLiveStream) {
  upload({{"appid", "app1"}, {"log", json::array({{{"key", "before"}, {"data", "old"}}})}});
  auto [cookie, csrf] = signIn();
  RawTlsClient stream(server_->port());
  ASSERT_TRUE(stream.write("GET /console/api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookieHeader(cookie) + "\r\n"));
  std::string opened = stream.readUntil([](const std::string& t) { return t.find("retry:") != std::string::npos; }, 10s);
  EXPECT_NE(opened.find("Content-Type: text/event-stream"), std::string::npos) << opened;
  EXPECT_NE(opened.find("Cache-Control: no-store"), std::string::npos) << opened;
  upload({{"appid", "app1"}, {"channel_id", "c9"}, {"uuid", "dev-7"}, {"machine_type", "x86_64"}, {"batch", "b-42"},
          {"log", json::array({{{"key", "level_up"}, {"data", "{\"level\":3}"}, {"time", "77"}}})}});
  std::string text = stream.readUntil([](const std::string& t) { return t.find("level_up") != std::string::npos; }, 10s);
  // Only what came after the stream opened, decrypted, with its batch.
  EXPECT_EQ(text.find("before"), std::string::npos) << text;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex("data: (\\{[^\\n]*level_up[^\\n]*\\})\\n"))) << text;
  json event = kelo::parseJson(m[1].str()).value_or(json());
  EXPECT_EQ(event["app"], "app1");
  EXPECT_EQ(event["channel"], "c9");
  EXPECT_EQ(event["device"], "dev-7");
  EXPECT_EQ(event["data"], "{\"level\":3}");
  EXPECT_EQ(event["batch"], "b-42");
  EXPECT_NEAR(event.value("received", 0.0), static_cast<double>(time(nullptr)), 60);
}

TEST_P(ServerConsoleTest, StreamsKeepToTheirCapAndEndWhenTheServerDrains) {
  server_.reset();
  start([](kelo::DevServerOptions& o) { o.http.maxConnections = 8; });  // room for two streams
  auto [cookie, csrf] = signIn();
  std::vector<std::unique_ptr<RawTlsClient>> streams;
  for (int i = 0; i < 2; ++i) {
    streams.push_back(std::make_unique<RawTlsClient>(server_->port()));
    ASSERT_TRUE(streams.back()->write("GET /console/api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookieHeader(cookie) +
                                      "\r\n"));
    std::string opened =
        streams.back()->readUntil([](const std::string& t) { return t.find("retry:") != std::string::npos; }, 10s);
    ASSERT_NE(opened.find(" 200 "), std::string::npos) << opened;
  }
  RawAnswer third = send("GET", "/console/api/stream", cookieHeader(cookie));
  EXPECT_EQ(third.status, 503);
  EXPECT_FALSE(header(third, "retry-after").empty());
  // Other routes still answer while the streams rest: they hold no worker.
  EXPECT_EQ(send("GET", "/console/api/orders", cookieHeader(cookie)).status, 200);
  // Draining ends the streams, so every connection closes well before the deadline.
  EXPECT_EQ(server_->drain(20), 0u);
  for (auto& stream : streams) EXPECT_TRUE(stream->closedWithin(5s));
}

TEST_P(ServerConsoleTest, AStreamEndsWithItsSession) {
  auto [cookie, csrf] = signIn();
  auto [otherCookie, otherCsrf] = signIn();
  auto open = [&](const std::string& c) {
    auto client = std::make_unique<RawTlsClient>(server_->port());
    EXPECT_TRUE(client->write("GET /console/api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookieHeader(c) + "\r\n"));
    EXPECT_NE(client->readUntil([](const std::string& t) { return t.find("retry:") != std::string::npos; }, 10s)
                  .find(" 200 "),
              std::string::npos);
    return client;
  };
  auto mine = open(cookie);
  auto other = open(otherCookie);
  ASSERT_EQ(send("POST", "/console/logout", cookieHeader(cookie), form({{"csrf", csrf}})).status, 303);
  // Its answer ends (the last chunk); the connection may serve another request.
  const std::string rest =
      mine->readUntil([](const std::string& t) { return t.find("0\r\n\r\n") != std::string::npos; }, 10s);
  EXPECT_NE(rest.find("0\r\n\r\n"), std::string::npos) << rest;
  // Another operator's stream goes on.
  upload({{"appid", "app1"}, {"log", json::array({{{"key", "still_here"}}})}});
  EXPECT_NE(other->readUntil([](const std::string& t) { return t.find("still_here") != std::string::npos; }, 10s)
                .find("still_here"),
            std::string::npos);
}

TEST_P(ServerConsoleTest, OrdersShowTheirStateAndRefusals) {
  const std::string token = registerPlayer("alice");
  RawAnswer made = postJson("/api/order", {{"access_token", token}, {"order_no", "G-1"}, {"amount", "6"},
                                           {"channel", "unionpay"}, {"subject", "Gems"}});
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string id = kelo::parseJson(made.body).value_or(json()).value("out_trade_no", "");
  auto [cookie, csrf] = signIn();
  json order = getJson("/console/api/orders", cookie)["orders"][0];
  EXPECT_EQ(order["id"], id);
  EXPECT_EQ(order["player"], "alice");
  EXPECT_EQ(order["order_no"], "G-1");
  EXPECT_EQ(order["channel"], "unionpay");
  EXPECT_EQ(order["amount"], "6.00");
  EXPECT_EQ(order["subject"], "Gems");
  EXPECT_EQ(order["state"], "made");
  EXPECT_TRUE(order["paid"].is_null());
  ASSERT_EQ(postJson("/sandbox/unionpay/confirm", {{"tn", id}, {"action", "confirm"}}).status, 200);
  order = getJson("/console/api/orders", cookie)["orders"][0];
  EXPECT_EQ(order["state"], "paid");
  EXPECT_NEAR(order.value("paid", 0.0), static_cast<double>(time(nullptr)), 60);
  // Paying the game order twice is refused, and the console says so.
  EXPECT_EQ(postJson("/api/order", {{"access_token", token}, {"order_no", "G-1"}, {"amount", "6"},
                                    {"channel", "alipay"}})
                .status,
            409);
  EXPECT_EQ(postJson("/sandbox/unionpay/confirm", {{"tn", id}, {"action", "confirm"}}).status, 200);
  json refusals = getJson("/console/api/orders", cookie)["refusals"];
  ASSERT_EQ(refusals.size(), 2u) << refusals;
  EXPECT_EQ(refusals[1]["player"], "alice");
  EXPECT_EQ(refusals[1]["order_no"], "G-1");
  EXPECT_EQ(refusals[1]["why"].get<std::string>().rfind("already_paid", 0), 0u) << refusals[1];
  EXPECT_NE(refusals[0]["why"].get<std::string>().find(id), std::string::npos) << refusals[0];
}

TEST_P(ServerConsoleTest, PlayersAndPackagesAreListed) {
  registerPlayer("bob");
  registerPlayer("carol");
  postJson("/api/login", {{"username", "bob"}, {"password", "secret-password"}});
  auto [cookie, csrf] = signIn();
  json players = getJson("/console/api/players", cookie)["players"];
  ASSERT_EQ(players.size(), 2u);
  for (const auto& player : players) {
    EXPECT_EQ(player["sessions"], player["username"] == "bob" ? 2 : 1) << player;
    EXPECT_NEAR(player.value("last_login", 0.0), static_cast<double>(time(nullptr)), 60);
  }
  for (int i = 0; i < 2; ++i) ASSERT_EQ(send("GET", "/template/cache.php?name=pkg").status, 200);
  json packages = getJson("/console/api/packages", cookie)["packages"];
  ASSERT_EQ(packages.size(), 1u) << packages;
  EXPECT_EQ(packages[0]["name"], "pkg");
  EXPECT_EQ(packages[0]["version"], 7);
  EXPECT_EQ(packages[0]["downloads"], 2);
  EXPECT_GT(packages[0].value("size", 0), 0);
  EXPECT_EQ(packages[0]["signature"], "Ed25519 signed manifest");
  EXPECT_EQ(packages[0].value("sha256", "").size(), 32u);
  EXPECT_GT(packages[0].value("changed", 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, ServerConsoleTest, ::testing::Values(std::string("sqlite"), std::string("postgres")),
                         storeName);

TEST(ServerConsoleOffTest, WithoutASecretThereIsNoConsole) {
  kelo::test::TestSettings settings;
  kelo::DevServerOptions options;
  options.port = 0;
  options.logRequests = false;
  kelo::DevServer server;
  std::string error;
  ASSERT_TRUE(server.start(settings.settings(), settings.serverSettings(), options, &error)) << error;
  for (const char* path : {"/console", "/console/api/stream", "/console/console.js"}) {
    kelo::DevRequest request;
    request.method = "GET";
    request.path = path;
    EXPECT_EQ(server.dispatch(request).status, 404) << path;
  }
}

TEST(ServerConsoleAuthTest, SecretHashesAreCheckedAndMalformedOnesRefused) {
  const std::string hash = secretHash();
  EXPECT_TRUE(kelo::console::isSecretHash(hash));
  EXPECT_TRUE(kelo::console::secretMatches(hash, kPassword));
  EXPECT_FALSE(kelo::console::secretMatches(hash, std::string(kPassword) + "x"));
  EXPECT_NE(kelo::console::hashSecret(kPassword), hash);  // salted
  const std::vector<std::string> malformed = {"", kPassword, "pbkdf2-sha256$10$00$00", "md5$1$aa$bb",
                                              hash + "$", "pbkdf2-sha256$0$" + hash.substr(hash.find('$', 15) + 1),
                                              hash.substr(0, hash.size() - 1)};
  for (const auto& stored : malformed) {
    EXPECT_FALSE(kelo::console::isSecretHash(stored)) << stored;
    EXPECT_FALSE(kelo::console::secretMatches(stored, kPassword)) << stored;
  }
}

TEST(ServerConsoleAuthTest, SessionsExpireOnTheServer) {
  kelo::console::Sessions sessions;
  std::string formToken, token;
  auto form = sessions.openForm(1000, &formToken);
  EXPECT_FALSE(form.signedIn);
  EXPECT_TRUE(sessions.find(formToken, 1000 + kelo::console::Sessions::kFormSeconds - 1));
  EXPECT_FALSE(sessions.find(formToken, 1000 + kelo::console::Sessions::kFormSeconds));
  sessions.openForm(1000, &formToken);
  auto in = sessions.signIn(formToken, 2000, &token);
  EXPECT_TRUE(in.signedIn);
  EXPECT_NE(in.csrf, form.csrf);
  EXPECT_FALSE(sessions.find(formToken, 2000));
  // Used within the idle time it lives to its end, not past it.
  int64_t at = 2000;
  for (; at + kelo::console::Sessions::kIdleSeconds / 2 < 2000 + kelo::console::Sessions::kSignedInSeconds;
       at += kelo::console::Sessions::kIdleSeconds / 2)
    EXPECT_TRUE(sessions.find(token, at)) << at;
  EXPECT_FALSE(sessions.find(token, 2000 + kelo::console::Sessions::kSignedInSeconds));
  // Unused for the idle time it ends.
  sessions.openForm(5000, &formToken);
  sessions.signIn(formToken, 5000, &token);
  EXPECT_FALSE(sessions.find(token, 5000 + kelo::console::Sessions::kIdleSeconds));
}

TEST(ServerConsoleAuthTest, CookieValuesAreFoundByExactName) {
  const std::vector<std::tuple<std::string, std::string>> cases = {
      {"kelo_console=abc", "abc"},
      {"a=1; kelo_console=abc; b=2", "abc"},
      {"xkelo_console=abc", ""},
      {"kelo_console_old=abc; kelo_console=def", "def"},
      {"", ""},
  };
  for (const auto& [header, value] : cases) EXPECT_EQ(kelo::console::cookieValue(header, "kelo_console"), value) << header;
}

TEST(ServerConsoleAuthTest, LoginTriesRefillOverTime) {
  kelo::console::LoginLimiter limiter;
  int retry = 0;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(limiter.take("a", 0, &retry)) << i;
  EXPECT_FALSE(limiter.take("a", 0, &retry));
  EXPECT_EQ(retry, 60);
  EXPECT_TRUE(limiter.take("b", 0, &retry));
  EXPECT_FALSE(limiter.take("a", 59, &retry));
  EXPECT_TRUE(limiter.take("a", 60, &retry));
  limiter.giveBack("a", 60);
  EXPECT_TRUE(limiter.take("a", 60, &retry));
}

}  // namespace
