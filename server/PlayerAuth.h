#pragma once
// Access tokens of the development server's players. Register and login hand
// one out; the routes that act for a player take it as the member
// "access_token" of their JSON body (a body the SDK's pages send as plain text,
// so a file page's request needs no CORS preflight). Only the token's SHA-256
// is stored; a session ends when it expires or at logout.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include "server/DevMessages.h"

namespace kelo {

class DevServer;
class StoreSession;

namespace playerauth {

// How long a token stays valid.
constexpr int64_t kSessionSeconds = 24 * 60 * 60;

// A new session for `username`: {"access_token", "username", "expires_in", "expires_at"},
// or a 500 answer when it cannot be stored.
DevResponse issueToken(StoreSession& session, const std::string& username);

struct Player {
  std::string username;
  std::string tokenHash;  // the session's key in the store
};

// The player whose valid token `body` carries; nothing when the token is
// missing, unknown, expired or revoked (`failure` is then the 401 to answer,
// or a 500 when the store failed).
std::optional<Player> authenticate(DevServer& server, const nlohmann::json& body, DevResponse& failure);

}  // namespace playerauth
}  // namespace kelo
