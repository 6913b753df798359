// POST /api/register, /api/login and /api/logout: development accounts for
// the SDK's pages. Passwords are kept as PBKDF2-HMAC-SHA256 with a random salt;
// access tokens are PlayerAuth's (random, expiring, only their SHA-256 stored).
#include <ctime>

#include "sdk/util/JsonText.h"
#include "server/DevServer.h"
#include "server/PlayerAuth.h"
#include "server/ServerCrypto.h"
#include "server/ServerRoutes.h"

namespace kelo {

namespace {

constexpr int kIterations = 100000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
constexpr size_t kMinPassword = 6;
constexpr size_t kMaxPassword = 256;
constexpr size_t kMaxUsername = 64;

struct Credentials {
  std::string username, password;
};

// Parses and checks {"username": ..., "password": ...}; an error response otherwise.
std::optional<DevResponse> readCredentials(const DevRequest& request, Credentials& out) {
  auto body = parseJson(request.body);
  if (!body || !body->is_object())
    return DevResponse::error(400, "bad_request", "body must be a JSON object with username and password");
  auto user = body->find("username");
  auto pass = body->find("password");
  if (user == body->end() || !user->is_string() || pass == body->end() || !pass->is_string())
    return DevResponse::error(400, "bad_request", "username and password must be strings");
  out.username = user->get<std::string>();
  out.password = pass->get<std::string>();
  if (out.username.empty() || out.username.size() > kMaxUsername)
    return DevResponse::error(400, "bad_username", "username must be 1 to 64 bytes");
  for (unsigned char c : out.username) {
    if (c < 0x20 || c == 0x7f) return DevResponse::error(400, "bad_username", "username has control characters");
  }
  if (out.username.front() == ' ' || out.username.back() == ' ')
    return DevResponse::error(400, "bad_username", "username must not start or end with a space");
  if (out.password.size() < kMinPassword || out.password.size() > kMaxPassword)
    return DevResponse::error(400, "bad_password", "password must be 6 to 256 bytes");
  return std::nullopt;
}

int64_t now() { return static_cast<int64_t>(time(nullptr)); }

using playerauth::issueToken;

DevResponse registerAccount(DevServer& server, const DevRequest& request) {
  Credentials c;
  if (auto bad = readCredentials(request, c)) return *bad;
  std::string salt = servercrypto::randomBytes(kSaltBytes);
  std::string hash = servercrypto::pbkdf2Sha256(c.password, salt, kIterations, kHashBytes);
  auto session = server.store().session();
  StoreResult stored = session->run(Statement::insertAccount,
                                    {c.username, Bytes{salt}, Bytes{hash}, int64_t{kIterations}, now()});
  if (stored.status == StoreResult::constraint)
    return DevResponse::error(409, "username_taken", "this username is already registered");
  if (stored.status != StoreResult::ok) return server.storeFailed("could not store the account", failureOf(stored));
  return issueToken(*session, c.username);
}

DevResponse login(DevServer& server, const DevRequest& request) {
  Credentials c;
  if (auto bad = readCredentials(request, c)) {
    // Length rules are not revealed at login: any malformed password is just wrong.
    if (bad->status == 400 && bad->body.find("bad_password") != std::string::npos)
      return DevResponse::error(401, "invalid_credentials", "wrong username or password");
    return *bad;
  }
  // The session is not held while the password is hashed: hashing takes far
  // longer than the statements, and other requests can use the connection.
  StoreResult found = server.store().session()->run(Statement::selectAccount, {c.username});
  if (found.status != StoreResult::ok) return server.storeFailed("could not read the account", failureOf(found));
  if (!found.rows.empty()) {
    const StoreRow& row = found.rows[0];
    int iterations = static_cast<int>(storeInteger(row[2]));
    std::string computed = servercrypto::pbkdf2Sha256(c.password, row[0].value_or(""), iterations, kHashBytes);
    if (servercrypto::equalConstantTime(computed, row[1].value_or("")))
      return issueToken(*server.store().session(), c.username);
  } else {
    // Same work for an unknown name, so timing does not tell which names exist.
    servercrypto::pbkdf2Sha256(c.password, std::string(kSaltBytes, '\0'), kIterations, kHashBytes);
  }
  return DevResponse::error(401, "invalid_credentials", "wrong username or password");
}

// {"access_token"}: ends that session; the token is refused from then on.
DevResponse logout(DevServer& server, const DevRequest& request) {
  DevResponse failure;
  auto player = playerauth::authenticate(server, parseJson(request.body).value_or(nlohmann::json()), failure);
  if (!player) return failure;
  StoreResult removed = server.store().session()->run(Statement::deleteSession, {Bytes{player->tokenHash}});
  if (removed.status != StoreResult::ok) return DevResponse::error(500, "database", "could not end the session");
  return DevResponse::json(200, "{}");
}

}  // namespace

void registerAccountRoutes(DevServer& server) {
  server.addRoute("POST", "/api/register", registerAccount);
  server.addRoute("POST", "/api/login", login);
  server.addRoute("POST", "/api/logout", logout);
}

}  // namespace kelo
