#pragma once
// Who may use the operator's console: one operator secret (a password or a
// token) kept in server.json as a salted PBKDF2 hash, sessions held by the
// server (the browser keeps only a random token in an HttpOnly cookie), a
// CSRF token per session that every action must carry, and a limit on failed
// logins per client address.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kelo::console {

// "pbkdf2-sha256$ITERATIONS$SALT_HEX$HASH_HEX" of `secret` with a fresh salt.
std::string hashSecret(const std::string& secret);
// Whether `stored` is a hash hashSecret() could have written.
bool isSecretHash(const std::string& stored);
// Whether `secret` is the one `stored` was made from (constant time in the hash).
bool secretMatches(const std::string& stored, const std::string& secret);

struct Session {
  std::string csrf;        // the token every action must carry
  bool signedIn = false;   // false: the login form's session (it only carries the form's CSRF token)
  int64_t expires = 0;     // seconds since 1970
  int64_t idleUntil = 0;   // a signed-in session unused until then ends
};

// The sessions, in memory; any thread. Tokens are kept by their SHA-256 only.
class Sessions {
 public:
  static constexpr int64_t kFormSeconds = 30 * 60;
  static constexpr int64_t kSignedInSeconds = 12 * 60 * 60;
  static constexpr int64_t kIdleSeconds = 60 * 60;
  static constexpr size_t kMaxSessions = 10000;

  // A new login-form session; its token (for the cookie) in *token.
  Session openForm(int64_t now, std::string* token);
  // The live session of `token` (a signed-in one's idle time starts again).
  std::optional<Session> find(const std::string& token, int64_t now);
  // Ends `formToken`'s session and makes a signed-in one (a new token, so a
  // token planted before the login is worth nothing after it).
  Session signIn(const std::string& formToken, int64_t now, std::string* token);
  void close(const std::string& token);

 private:
  void makeRoom(int64_t now);
  Session add(Session session, std::string* token);
  std::mutex mutex_;
  std::map<std::string, Session> byHash_;
};

// Failed logins per client address: a bucket of kTries refilled one try per
// kRefillSeconds. Any thread.
class LoginLimiter {
 public:
  static constexpr double kTries = 5;
  static constexpr double kRefillSeconds = 60;
  static constexpr size_t kMaxAddresses = 10000;

  // Takes a try for `address`; false (nothing taken) when none is left, with
  // the seconds until one is in *retryAfter.
  bool take(const std::string& address, double now, int* retryAfter);
  // A successful login gives its try back.
  void giveBack(const std::string& address, double now);

 private:
  struct Bucket {
    double tries = kTries;
    double at = 0;
  };
  Bucket& bucket(const std::string& address, double now);
  std::mutex mutex_;
  std::map<std::string, Bucket> buckets_;
};

// The value of the cookie `name` in a Cookie header; empty when absent.
std::string cookieValue(const std::string& header, const std::string& name);

}  // namespace kelo::console
