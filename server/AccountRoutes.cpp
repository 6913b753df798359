// POST /api/register and POST /api/login: development accounts for the SDK's
// pages. Passwords are kept as PBKDF2-HMAC-SHA256 with a random salt; access
// tokens are random and only their SHA-256 is stored.
#include <ctime>

#include "sdk/util/JsonText.h"
#include "server/DevServer.h"
#include "server/ServerCrypto.h"
#include "server/ServerRoutes.h"
#include "server/SqliteStatement.h"

namespace kelo {

namespace {

constexpr int kIterations = 100000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
constexpr size_t kTokenBytes = 32;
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

DevResponse issueToken(DevServer& server, const std::string& username) {
  std::string token = servercrypto::randomHex(kTokenBytes);
  SqliteStatement insert(server.db(), "INSERT INTO sessions (token_hash, username, created) VALUES (?, ?, ?)");
  insert.bindBlob(1, servercrypto::sha256(token)).bind(2, username).bind(3, static_cast<int64_t>(time(nullptr)));
  if (!insert.run()) return DevResponse::error(500, "database", "could not store the session");
  return DevResponse::json(200, jsonText({{"access_token", token}, {"username", username}}));
}

DevResponse registerAccount(DevServer& server, const DevRequest& request) {
  Credentials c;
  if (auto bad = readCredentials(request, c)) return *bad;
  std::string salt = servercrypto::randomBytes(kSaltBytes);
  std::string hash = servercrypto::pbkdf2Sha256(c.password, salt, kIterations, kHashBytes);
  SqliteStatement insert(server.db(),
                         "INSERT INTO accounts (username, salt, hash, iterations, created) VALUES (?, ?, ?, ?, ?)");
  insert.bind(1, c.username).bindBlob(2, salt).bindBlob(3, hash).bind(4, static_cast<int64_t>(kIterations));
  insert.bind(5, static_cast<int64_t>(time(nullptr)));
  int rc = insert.step();
  if ((rc & 0xff) == SQLITE_CONSTRAINT)
    return DevResponse::error(409, "username_taken", "this username is already registered");
  if (rc != SQLITE_DONE) return DevResponse::error(500, "database", "could not store the account");
  return issueToken(server, c.username);
}

DevResponse login(DevServer& server, const DevRequest& request) {
  Credentials c;
  if (auto bad = readCredentials(request, c)) {
    // Length rules are not revealed at login: any malformed password is just wrong.
    if (bad->status == 400 && bad->body.find("bad_password") != std::string::npos)
      return DevResponse::error(401, "invalid_credentials", "wrong username or password");
    return *bad;
  }
  SqliteStatement select(server.db(), "SELECT salt, hash, iterations FROM accounts WHERE username = ?");
  select.bind(1, c.username);
  int rc = select.step();
  if (rc == SQLITE_ROW) {
    int iterations = static_cast<int>(select.integer(2));
    std::string computed = servercrypto::pbkdf2Sha256(c.password, select.blob(0), iterations, kHashBytes);
    if (servercrypto::equalConstantTime(computed, select.blob(1))) return issueToken(server, c.username);
  } else if (rc == SQLITE_DONE) {
    // Same work for an unknown name, so timing does not tell which names exist.
    servercrypto::pbkdf2Sha256(c.password, std::string(kSaltBytes, '\0'), kIterations, kHashBytes);
  } else {
    return DevResponse::error(500, "database", "could not read the account");
  }
  return DevResponse::error(401, "invalid_credentials", "wrong username or password");
}

}  // namespace

bool createAccountTables(DevServer& server, std::string* error) {
  return server.exec(
      "CREATE TABLE IF NOT EXISTS accounts (username TEXT PRIMARY KEY, salt BLOB NOT NULL, hash BLOB NOT NULL,"
      " iterations INTEGER NOT NULL, created INTEGER NOT NULL);"
      "CREATE TABLE IF NOT EXISTS sessions (token_hash BLOB PRIMARY KEY, username TEXT NOT NULL,"
      " created INTEGER NOT NULL);",
      error);
}

void registerAccountRoutes(DevServer& server) {
  server.addRoute("POST", "/api/register", registerAccount);
  server.addRoute("POST", "/api/login", login);
}

}  // namespace kelo
