/*
 * Creates and checks the access tokens of logged-in players. issueToken stores a session under the
 * hash of a random token and returns the token itself in the answer; authenticate hashes the token
 * from a request body the same way and looks the session up by it. Both hash the token's text as
 * sent, so any change to that step must be made in both.
 */
#include "server/PlayerAuth.h"

#include <ctime>

#include "sdk/util/JsonText.h"
#include "server/DevServer.h"
#include "server/ServerCrypto.h"
#include "server/Store.h"

namespace kelo::playerauth {

namespace {

constexpr size_t kTokenBytes = 32;

int64_t now() { return static_cast<int64_t>(time(nullptr)); }

DevResponse unauthorized(const char* why) { return DevResponse::error(401, "unauthorized", why); }

}  // namespace

DevResponse issueToken(StoreSession& session, const std::string& username) {
  std::string token = servercrypto::randomHex(kTokenBytes);
  int64_t created = now();
  // Both times are Unix seconds: a session created at 1000 expires at 87400.
  int64_t expires = created + kSessionSeconds;
  StoreResult stored =
      session.run(Statement::insertSession, {Bytes{servercrypto::sha256(token)}, username, created, expires});
  // The token is handed out only once its session is stored, so a client never receives one that
  // was not recorded.
  if (stored.status != StoreResult::ok) return DevResponse::error(500, "database", "could not store the session");
  return DevResponse::json(200, jsonText({{"access_token", token},
                                          {"username", username},
                                          {"expires_in", kSessionSeconds},
                                          {"expires_at", expires}}));
}

std::optional<Player> authenticate(DevServer& server, const nlohmann::json& body, DevResponse& failure) {
  auto it = body.is_object() ? body.find("access_token") : body.end();
  // The object test comes first, so the iterator is not dereferenced for an array, a string or
  // null.
  if (!body.is_object() || it == body.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    failure = unauthorized("an access token from login is needed");
    return std::nullopt;
  }
  std::string hash = servercrypto::sha256(it->get<std::string>());
  StoreResult found = server.store().session()->run(Statement::selectSession, {Bytes{hash}, now()});
  if (found.status != StoreResult::ok) {
    failure = DevResponse::error(500, "database", "could not read the session");
    return std::nullopt;
  }
  // One message covers all three cases, so the answer does not tell which applied. A null in the
  // first column is treated like no row, since it is dereferenced as the username below.
  if (found.rows.empty() || !found.rows[0][0]) {
    failure = unauthorized("the access token is unknown, expired or revoked");
    return std::nullopt;
  }
  return Player{*found.rows[0][0], hash};
}

}  // namespace kelo::playerauth
