// The operator's console, under /console (registered only when server.json
// holds "console_password_hash"):
//
//   GET  /console, /console/events, /console/orders, /console/players,
//        /console/packages     the pages; without a session 401 with the login form
//   POST /console/login        form: csrf, password -> 303 to /console/events
//   POST /console/logout       form: csrf -> 303 to /console
//   GET  /console/console.js, /console/console.css   the script and style sheet
//   GET  /console/api/events | orders | players | packages | session   JSON; 401 without a session
//   GET  /console/api/stream?after=ID   server-sent events: log records stored after ID
//
// Pages and data are private: never cached (the server's default), framed or
// sent to another origin; the pages run no script of their own (the content
// security policy allows only the script file of this origin).
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sys/stat.h>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "sdk/util/JsonText.h"
#include "server/ConsoleAuth.h"
#include "server/ConsoleFeed.h"
#include "server/ConsolePages.h"
#include "server/DevServer.h"
#include "server/PackageCache.h"
#include "server/ServerCrypto.h"
#include "server/ServerRoutes.h"
#include "server/Store.h"

namespace kelo {

namespace {

constexpr const char* kCookie = "kelo_console";
// One limit for events, orders, refusals and players: each list is cut to this many rows by its
// query.
constexpr int64_t kRowsShown = 200;
// Loading starts from 'none', so a new kind of resource needs a directive of its own. connect-src
// is what lets the script fetch the JSON and open the event stream.
constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

// The state the route handlers share. It has to be owned by a shared_ptr, because stream() takes a
// weak reference from the object itself.
struct Console : std::enable_shared_from_this<Console> {
  console::Sessions sessions;
  console::LoginLimiter limiter;
};

// Wall-clock seconds, for session times only; the login limiter runs on the monotonic clock.
int64_t now() { return static_cast<int64_t>(time(nullptr)); }

// Path keeps the cookie to the console's own routes, HttpOnly hides it from scripts, Secure limits
// it to HTTPS, and SameSite=Strict leaves it out of requests that other sites start. Max-Age
// should match the lifetime of the session behind the token.
std::string cookieHeader(const std::string& token, int64_t maxAge) {
  return std::string(kCookie) + "=" + token + "; Path=/console; Max-Age=" + std::to_string(maxAge) +
         "; HttpOnly; Secure; SameSite=Strict";
}

DevResponse withPageHeaders(DevResponse r) {
  r.headers.push_back({"Content-Security-Policy", kPolicy});
  r.headers.push_back({"X-Frame-Options", "DENY"});
  r.headers.push_back({"Referrer-Policy", "no-referrer"});
  return r;
}

std::string tokenOf(const DevRequest& request) { return console::cookieValue(request.cookie, kCookie); }

// The login form with a form session (the request's own when it has a live one).
DevResponse loginForm(Console& console, const DevRequest& request, int status, const std::string& problem) {
  std::string token = tokenOf(request);
  // A live form session is used again, so a second tab or a failed try keeps the same CSRF token
  // and an already open form stays valid.
  auto session = console.sessions.find(token, now());
  DevResponse r;
  if (!session || session->signedIn) {
    // openForm writes the new token over the old one, so the cookie set next belongs to the new
    // session.
    session = console.sessions.openForm(now(), &token);
    r.headers.push_back({"Set-Cookie", cookieHeader(token, console::Sessions::kFormSeconds)});
  }
  r.status = status;
  r.contentType = "text/html; charset=utf-8";
  r.body = console::loginPage(session->csrf, problem);
  return withPageHeaders(std::move(r));
}

// A login form's session is live too, so being found is not enough: signedIn decides. The lookup
// also renews the idle time, so a request checked here counts as use.
std::optional<console::Session> signedIn(Console& console, const DevRequest& request) {
  auto session = console.sessions.find(tokenOf(request), now());
  if (!session || !session->signedIn) return std::nullopt;
  return session;
}

// The answer for data routes and logout. The pages answer with the login form instead, also with
// status 401.
DevResponse notSignedIn() {
  return withPageHeaders(DevResponse::error(401, "not_signed_in", "log in to the console first"));
}

// The fields of a form body (application/x-www-form-urlencoded).
std::map<std::string, std::string> formFields(const DevRequest& request) {
  std::map<std::string, std::string> fields;
  // Another content type gives no fields at all, which then fails the CSRF check.
  if (request.contentType != "application/x-www-form-urlencoded") return fields;
  // The form flag turns '+' into a space, as browsers encode it. The length is passed along, so
  // the body needs no terminating zero. A body that cannot be parsed gives null and ends as an
  // empty map.
  GHashTable* table = g_uri_parse_params(request.body.data(), static_cast<gssize>(request.body.size()), "&",
                                         G_URI_PARAMS_WWW_FORM, nullptr);
  if (!table) return fields;
  GHashTableIter it;
  gpointer key, value;
  g_hash_table_iter_init(&it, table);
  while (g_hash_table_iter_next(&it, &key, &value))
    fields[static_cast<const char*>(key)] = static_cast<const char*>(value);
  // The table owns its keys and values; they have been copied into strings by now, so it can go.
  g_hash_table_unref(table);
  return fields;
}

// A form without the field fails. The session's side is never empty, since Sessions::add gives
// each session a random token.
bool csrfMatches(const console::Session& session, const std::map<std::string, std::string>& fields) {
  auto it = fields.find("csrf");
  return it != fields.end() && servercrypto::equalConstantTime(it->second, session.csrf);
}

DevResponse redirect(const std::string& to) {
  DevResponse r;
  // 303 makes the browser fetch the target with GET, so reloading the page after a login does not
  // post the password again.
  r.status = 303;
  r.contentType = "text/plain";
  r.headers.push_back({"Location", to});
  return r;
}

DevResponse login(Console& console, DevServer& server, const DevRequest& request) {
  // Already signed in: nothing to do (and the session's cookie is kept).
  if (signedIn(console, request)) return redirect("/console/events");
  const auto fields = formFields(request);
  // The form's token is tied to the cookie's session, so both have to arrive together. This comes
  // before the limiter: an expired form costs no try.
  auto session = console.sessions.find(tokenOf(request), now());
  // No form session, or a token that is not the form's: another site's form, or an old page.
  if (!session || !csrfMatches(*session, fields))
    return loginForm(console, request, 403, "The form has expired; please try again.");
  int retryAfter = 0;
  // Microseconds turned into seconds. The monotonic clock keeps a change of the system time from
  // refilling or freezing the buckets.
  const double at = static_cast<double>(g_get_monotonic_time()) / 1e6;
  // The try is taken before the password is checked and given back on success. Were it counted
  // only after a failure, several requests at once could be checked against the same last try.
  if (!console.limiter.take(request.clientAddress, at, &retryAfter)) {
    DevResponse r = loginForm(console, request, 429, "Too many failed logins; try again in a minute.");
    r.headers.push_back({"Retry-After", std::to_string(retryAfter)});
    r.cause = "console login rate limited";
    return r;
  }
  auto password = fields.find("password");
  // The order matters: a missing field must not be dereferenced, and an overlong password is
  // turned away before the costly hash. A stored hash that cannot be parsed matches nothing.
  if (password == fields.end() || password->second.size() > 1024 ||
      !console::secretMatches(server.options().consoleSecretHash, password->second)) {
    // The note names the address only; what was typed is not written down.
    server.note("console: failed login from " + request.clientAddress);
    DevResponse r = loginForm(console, request, 401, "Wrong password.");
    r.cause = "console login failed";
    return r;
  }
  // A successful login costs nothing: a full bucket goes from 5 to 4 and back to 5.
  console.limiter.giveBack(request.clientAddress, at);
  std::string token;
  // signIn replaces `token` with that of a new session and ends the form's session, so the cookie
  // has to be set again below.
  console.sessions.signIn(tokenOf(request), now(), &token);
  DevResponse r = redirect("/console/events");
  r.headers.push_back({"Set-Cookie", cookieHeader(token, console::Sessions::kSignedInSeconds)});
  return r;
}

DevResponse logout(Console& console, const DevRequest& request) {
  auto session = signedIn(console, request);
  if (!session) return notSignedIn();
  // Logging out needs the session's token as well, so a form on another site cannot end the
  // operator's session.
  if (!csrfMatches(*session, formFields(request)))
    return DevResponse::error(403, "bad_csrf", "the form's token does not match the session");
  // Removed on the server first: the token stops working even if the browser keeps its cookie.
  console.sessions.close(tokenOf(request));
  DevResponse r = redirect("/console");
  // A browser replaces a cookie only if name and path agree, so the path repeats the one in
  // cookieHeader. Max-Age=0 deletes it.
  r.headers.push_back({"Set-Cookie", std::string(kCookie) + "=; Path=/console; Max-Age=0; HttpOnly; Secure; SameSite=Strict"});
  return r;
}

// Served without a session, because the login page needs the style sheet too. "no-cache" lets the
// browser keep a copy but makes it ask before using it, so a changed script is not missed.
DevResponse asset(const char* type, const char* text) {
  DevResponse r;
  r.contentType = type;
  r.body = text;
  r.headers.push_back({"Cache-Control", "no-cache"});
  return r;
}

// A JSON document for a signed-in operator, made by `make`.
template <typename Make>
RouteHandler privateJson(std::shared_ptr<Console> console, Make make) {
  // `console` is captured by value, so the handler shares its ownership. `make` runs only after
  // the session check, and the page headers are added to its errors as well as to its data.
  return [console, make](DevServer& server, const DevRequest& request) {
    if (!signedIn(*console, request)) return notSignedIn();
    return withPageHeaders(make(server, request));
  };
}

nlohmann::json text(const std::optional<std::string>& column) {
  return column ? nlohmann::json(*column) : nlohmann::json();
}

// Keeps a value that is not set apart from zero: an order without a payment time shows null, not
// the year 1970.
nlohmann::json integerOrNull(const std::optional<std::string>& column) {
  return column ? nlohmann::json(storeInteger(column)) : nlohmann::json();
}

DevResponse jsonAnswer(const nlohmann::json& document) {
  // Compact output. Stored text that is not valid UTF-8 gets replacement characters; by default
  // dump would throw on it.
  return DevResponse::json(200, document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

DevResponse eventsJson(DevServer& server, const DevRequest&) {
  StoreResult rows = server.store().session()->run(Statement::selectRecentLogs, {kRowsShown});
  if (rows.status != StoreResult::ok) return server.storeFailed("could not read the log records", failureOf(rows));
  std::string body = "{\"events\":[";
  // Joined by hand because eventJson returns finished text. The live stream uses the same
  // function, so the script gets one event format from both.
  for (size_t i = 0; i < rows.rows.size(); ++i) body += (i ? "," : "") + ConsoleFeed::eventJson(rows.rows[i]);
  return DevResponse::json(200, body + "]}");
}

// An order's state as the console names it.
std::string stateOf(const std::optional<std::string>& status) {
  // Only "created" is renamed; other states pass through, and a null status becomes an empty
  // string.
  if (status.value_or("") == "created") return "made";
  return status.value_or("");
}

DevResponse ordersJson(DevServer& server, const DevRequest&) {
  auto session = server.store().session();
  StoreResult orders = session->run(Statement::selectRecentOrders, {kRowsShown});
  if (orders.status != StoreResult::ok) return server.storeFailed("could not read the orders", failureOf(orders));
  // If either query fails the whole answer fails, so an empty list of refusals does mean that
  // there are none.
  StoreResult refusals = session->run(Statement::selectOrderRefusals, {kRowsShown});
  if (refusals.status != StoreResult::ok) return server.storeFailed("could not read the refusals", failureOf(refusals));
  nlohmann::json document = {{"orders", nlohmann::json::array()}, {"refusals", nlohmann::json::array()}};
  // Columns are read by position here and for the refusals below, so these indexes have to change
  // together with the statements.
  for (const StoreRow& row : orders.rows)
    document["orders"].push_back({{"id", text(row[0])}, {"player", text(row[1])}, {"order_no", text(row[2])},
                                  {"channel", text(row[3])}, {"amount", text(row[4])}, {"subject", text(row[5])},
                                  {"state", stateOf(row[6])}, {"created", integerOrNull(row[7])},
                                  {"paid", integerOrNull(row[8])}});
  for (const StoreRow& row : refusals.rows)
    document["refusals"].push_back({{"time", integerOrNull(row[0])}, {"player", text(row[1])},
                                    {"order_no", text(row[2])}, {"channel", text(row[3])},
                                    {"amount", text(row[4])}, {"why", text(row[5])}});
  return jsonAnswer(document);
}

DevResponse playersJson(DevServer& server, const DevRequest&) {
  // The values are bound by position: the current time first, then the row limit.
  StoreResult rows = server.store().session()->run(Statement::selectPlayers, {now(), kRowsShown});
  if (rows.status != StoreResult::ok) return server.storeFailed("could not read the players", failureOf(rows));
  nlohmann::json players = nlohmann::json::array();
  for (const StoreRow& row : rows.rows)
    players.push_back({{"username", text(row[0])}, {"created", integerOrNull(row[1])},
                       {"last_login", integerOrNull(row[2])}, {"sessions", storeInteger(row[3])}});
  return jsonAnswer({{"players", players}});
}

// The newest change time of the files below `folder` (seconds since 1970).
int64_t lastChange(const std::string& folder) {
  namespace fs = std::filesystem;
  struct stat st {};
  // The folder's own time counts too, since deleting a file changes the directory and none of the
  // files left in it. A folder that cannot be read gives 0.
  int64_t newest = stat(folder.c_str(), &st) == 0 ? st.st_mtime : 0;
  std::error_code ec;
  // The error code keeps the walk from throwing: if a file vanishes or a directory cannot be
  // opened, the walk may end early with the newest time seen so far.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // lstat takes a symbolic link's own time, not that of its target.
    if (lstat(it->path().c_str(), &st) == 0) newest = std::max<int64_t>(newest, st.st_mtime);
  }
  return newest;
}

DevResponse packagesJson(DevServer& server, const DevRequest&) {
  nlohmann::json packages = nlohmann::json::array();
  PackageCache* cache = server.packageCache();
  // A server without a package cache answers with an empty list, not an error.
  for (const std::string& name : cache ? cache->names() : std::vector<std::string>()) {
    bool missing = false;
    std::string error;
    // A null result is still listed, as "cannot be packed" with a null size, so a broken package
    // stays visible to the operator. `error` is not passed on to the page.
    auto package = cache->package(name, missing, error);
    auto folder = PackageWriter::newestFolder(server.templatesDir(), name);
    nlohmann::json entry = {{"name", name}, {"downloads", cache->downloads(name)},
                            {"changed", folder ? nlohmann::json(lastChange(folder->path)) : nlohmann::json()}};
    // Null both when no folder is found and when the folder has no version; the page cannot tell
    // the two apart.
    entry["version"] = folder && folder->version ? nlohmann::json(*folder->version) : nlohmann::json();
    if (package) {
      entry["size"] = package->bytes->size();
      // Cuts off the quotes around the etag: "abc" with its quotes is 5 characters long, and
      // substr(1, 3) leaves abc.
      entry["sha256"] = package->etag.substr(1, package->etag.size() - 2);
      entry["signature"] = cache->signs() ? "Ed25519 signed manifest" : "unsigned";
    } else {
      entry["size"] = nullptr;
      entry["sha256"] = "";
      entry["signature"] = "cannot be packed";
    }
    packages.push_back(entry);
  }
  return jsonAnswer({{"packages", packages}});
}

DevResponse stream(Console& console, DevServer& server, const DevRequest& request) {
  // -1 stands for no usable position, which a query of digits alone can never give.
  int64_t after = -1;
  // Up to 18 digits are taken, so stoll cannot overflow: eighteen nines are still below the int64
  // maximum, which has 19 digits. A sign, a letter or a longer number counts as no position given.
  if (auto it = request.query.find("after"); it != request.query.end() && !it->second.empty() &&
                                              it->second.size() < 19 &&
                                              it->second.find_first_not_of("0123456789") == std::string::npos)
    after = std::stoll(it->second);
  if (after < 0) {
    // Only what comes from now on.
    StoreResult newest = server.store().session()->run(Statement::selectRecentLogs, {int64_t{1}});
    if (newest.status != StoreResult::ok) return server.storeFailed("could not read the log records", failureOf(newest));
    // Starts at the id of the newest record, so older ones are not sent again. With an empty log
    // it starts at 0.
    after = newest.rows.empty() ? 0 : storeInteger(newest.rows[0][0]);
  }
  // The stream ends with the session (logout, expiry).
  std::weak_ptr<Console> weak = console.weak_from_this();
  // The feed asks this again and again after the handler has returned, so the token is copied into
  // it. The reference to the console is weak: a stream does not keep the sessions alive, and once
  // they are gone the answer is no.
  auto allowed = [weak, token = tokenOf(request)] {
    auto held = weak.lock();
    return held && held->sessions.find(token, now()).has_value();
  };
  // A server without a feed, a closed feed and one at its cap all lead to the same 503 below.
  auto events = server.consoleFeed() ? server.consoleFeed()->open(after, allowed) : nullptr;
  if (!events) {
    DevResponse r = DevResponse::error(503, "busy", "too many live streams are open; try again shortly");
    r.headers.push_back({"Retry-After", "5"});
    return r;
  }
  DevResponse r;
  r.contentType = "text/event-stream";
  // The body is left empty: the bytes come from the stream, which the response now shares with the
  // feed.
  r.stream = events;
  // Asks a proxy in front not to collect the response in a buffer, which would deliver the events
  // late and in batches.
  r.headers.push_back({"X-Accel-Buffering", "no"});
  return r;
}

}  // namespace

void registerConsoleRoutes(DevServer& server) {
  // One object for all the handlers: the session a page opens has to be found by the login, the
  // data routes and the stream. It exists in memory only, so a restart logs the operator out.
  auto console = std::make_shared<Console>();
  auto page = [console](DevServer&, const DevRequest& request) {
    auto session = signedIn(*console, request);
    // The form is served in place, under the path that was asked for; after the login the operator
    // lands on the events page whatever that path was.
    if (!session) return loginForm(*console, request, 401, "");
    return withPageHeaders(DevResponse::html(200, console::signedInPage(request.path, session->csrf)));
  };
  for (const char* path : {"/console", "/console/events", "/console/orders", "/console/players", "/console/packages"})
    server.addRoute("GET", path, page);
  // Login and logout go without privateJson: a login has to work before there is a signed-in
  // session, and both make their own session and CSRF checks.
  server.addRoute("POST", "/console/login",
                  [console](DevServer& s, const DevRequest& request) { return login(*console, s, request); });
  server.addRoute("POST", "/console/logout",
                  [console](DevServer&, const DevRequest& request) { return logout(*console, request); });
  server.addRoute("GET", "/console/console.js",
                  [](DevServer&, const DevRequest&) { return asset("text/javascript; charset=utf-8", console::kScript); });
  server.addRoute("GET", "/console/console.css",
                  [](DevServer&, const DevRequest&) { return asset("text/css; charset=utf-8", console::kStyleSheet); });
  server.addRoute("GET", "/console/api/session", privateJson(console, [](DevServer&, const DevRequest&) {
                    // The text can be fixed because privateJson has already answered 401 when
                    // nobody is signed in.
                    return DevResponse::json(200, "{\"signed_in\":true}");
                  }));
  server.addRoute("GET", "/console/api/events", privateJson(console, eventsJson));
  server.addRoute("GET", "/console/api/orders", privateJson(console, ordersJson));
  server.addRoute("GET", "/console/api/players", privateJson(console, playersJson));
  server.addRoute("GET", "/console/api/packages", privateJson(console, packagesJson));
  // The session is checked once here before a stream is opened; from then on the feed checks it
  // through the `allowed` callback.
  server.addRoute("GET", "/console/api/stream",
                  privateJson(console, [console](DevServer& s, const DevRequest& request) {
                    return stream(*console, s, request);
                  }));
}

}  // namespace kelo
