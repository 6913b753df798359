/*
 * Holds the console's login state: it checks a secret against a stored PBKDF2 hash, keeps sessions
 * in a map keyed by the hash of their token, and rations login attempts per address. A login form
 * gets a session first; signing in ends that one and opens another under a new token. Sessions and
 * the limiter each guard their map with their own mutex. Their private helpers do not lock, so the
 * public methods take the mutex before calling them. The caller passes in the current time.
 */
#include "server/ConsoleAuth.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "server/ServerCrypto.h"

namespace kelo::console {

namespace {

// Used for new hashes only. The count is written into the hash and read back from there, so a
// change here leaves stored hashes usable.
constexpr int kIterations = 200000;
constexpr size_t kSaltBytes = 16;
// parseHash demands exactly this length, so changing it makes hashes stored earlier unreadable.
constexpr size_t kHashBytes = 32;
constexpr size_t kTokenBytes = 32;

// Takes lowercase hex only; an odd length or another character gives nothing. "1f" becomes 1 * 16
// + 15 = 31. An empty text decodes to an empty string, so the caller has to check lengths.
std::optional<std::string> unhex(const std::string& text) {
  if (text.size() % 2) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < text.size(); i += 2) {
    int value = 0;
    for (size_t j = i; j < i + 2; ++j) {
      const char c = text[j];
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + digit;
    }
    out += static_cast<char>(value);
  }
  return out;
}

struct ParsedHash {
  int iterations = 0;
  std::string salt, hash;
};

std::optional<ParsedHash> parseHash(const std::string& stored) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = stored.find('$', start)) != std::string::npos; start = end + 1)
    parts.push_back(stored.substr(start, end - start));
  // The loop stops at the last '$', so the rest is added here. A missing or extra '$' gives a
  // count other than four and is refused.
  parts.push_back(stored.substr(start));
  if (parts.size() != 4 || parts[0] != "pbkdf2-sha256") return std::nullopt;
  // Seven digits at most keep atoi within int and bound the work a stored hash can ask for
  // (9999999 rounds).
  if (parts[1].empty() || parts[1].size() > 7 || parts[1].find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  ParsedHash parsed;
  parsed.iterations = std::atoi(parts[1].c_str());
  auto salt = unhex(parts[2]);
  auto hash = unhex(parts[3]);
  if (parsed.iterations < 1000 || !salt || salt->size() < 8 || !hash || hash->size() != kHashBytes) return std::nullopt;
  parsed.salt = *salt;
  parsed.hash = *hash;
  return parsed;
}

std::string keyOf(const std::string& token) { return servercrypto::sha256(token); }

}  // namespace

std::string hashSecret(const std::string& secret) {
  const std::string salt = servercrypto::randomBytes(kSaltBytes);
  return "pbkdf2-sha256$" + std::to_string(kIterations) + "$" + servercrypto::hexOf(salt) + "$" +
         servercrypto::hexOf(servercrypto::pbkdf2Sha256(secret, salt, kIterations, kHashBytes));
}

bool isSecretHash(const std::string& stored) { return parseHash(stored).has_value(); }

bool secretMatches(const std::string& stored, const std::string& secret) {
  auto parsed = parseHash(stored);
  if (!parsed) return false;
  // The salt and the count come from the stored hash, not from the constants above, so a hash made
  // with another count still matches.
  return servercrypto::equalConstantTime(
      servercrypto::pbkdf2Sha256(secret, parsed->salt, parsed->iterations, kHashBytes), parsed->hash);
}

// Called with mutex_ held, before a session is added. Below the cap it does nothing, so expired
// sessions may stay in the map until they are looked up or swept here.
void Sessions::makeRoom(int64_t now) {
  if (byHash_.size() < kMaxSessions) return;
  // idleUntil is tested for signed-in sessions only: a form session leaves it at 0 and would
  // otherwise count as idle at once.
  for (auto it = byHash_.begin(); it != byHash_.end();)
    it = it->second.expires <= now || (it->second.signedIn && it->second.idleUntil <= now) ? byHash_.erase(it) : ++it;
  if (byHash_.size() < kMaxSessions) return;
  // Full of live sessions: a login form's goes first, the oldest of them.
  auto oldest = byHash_.end();
  for (auto it = byHash_.begin(); it != byHash_.end(); ++it) {
    // The pairs compare signedIn first, and false sorts before true. A form session expiring at
    // 900 therefore goes before a signed-in one expiring at 500; within one kind the earliest
    // expiry goes.
    if (oldest == byHash_.end() || std::make_pair(it->second.signedIn, it->second.expires) <
                                       std::make_pair(oldest->second.signedIn, oldest->second.expires))
      oldest = it;
  }
  byHash_.erase(oldest);
}

Session Sessions::add(Session session, std::string* token) {
  *token = servercrypto::randomHex(kTokenBytes);
  session.csrf = servercrypto::randomHex(kTokenBytes);
  byHash_[keyOf(*token)] = session;
  return session;
}

Session Sessions::openForm(int64_t now, std::string* token) {
  std::lock_guard lock(mutex_);
  makeRoom(now);
  Session session;
  session.expires = now + kFormSeconds;
  return add(session, token);
}

std::optional<Session> Sessions::find(const std::string& token, int64_t now) {
  if (token.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto it = byHash_.find(keyOf(token));
  if (it == byHash_.end()) return std::nullopt;
  Session& session = it->second;
  if (session.expires <= now || (session.signedIn && session.idleUntil <= now)) {
    byHash_.erase(it);
    return std::nullopt;
  }
  // Use moves the idle limit, but never past the fixed end: 20 minutes before `expires` the new
  // limit is `expires`, not an hour from now.
  if (session.signedIn) session.idleUntil = std::min(session.expires, now + kIdleSeconds);
  return session;
}

Session Sessions::signIn(const std::string& formToken, int64_t now, std::string* token) {
  std::lock_guard lock(mutex_);
  // Erased before makeRoom, so that the form's own place is free and no other session has to go
  // for it.
  byHash_.erase(keyOf(formToken));
  makeRoom(now);
  Session session;
  session.signedIn = true;
  session.expires = now + kSignedInSeconds;
  session.idleUntil = now + kIdleSeconds;
  return add(session, token);
}

void Sessions::close(const std::string& token) {
  std::lock_guard lock(mutex_);
  byHash_.erase(keyOf(token));
}

// Called with mutex_ held. The result refers into the map, so it may be used only until the mutex
// is released.
LoginLimiter::Bucket& LoginLimiter::bucket(const std::string& address, double now) {
  auto it = buckets_.find(address);
  if (it == buckets_.end()) {
    if (buckets_.size() >= kMaxAddresses) {
      // Full buckets tell nothing: they go first; then the fullest.
      for (auto b = buckets_.begin(); b != buckets_.end();)
        b = std::min(kTries, b->second.tries + (now - b->second.at) / kRefillSeconds) >= kTries ? buckets_.erase(b) : ++b;
      if (buckets_.size() >= kMaxAddresses) buckets_.erase(buckets_.begin());
    }
    it = buckets_.emplace(address, Bucket{kTries, now}).first;
  }
  Bucket& b = it->second;
  // The refill is worked out on access, without a timer: 2 tries and 90 seconds passed give 2 + 90
  // / 60 = 3.5. The inner max keeps an earlier `now` from taking tries away.
  b.tries = std::min(kTries, b.tries + std::max(0.0, now - b.at) / kRefillSeconds);
  b.at = now;
  return b;
}

bool LoginLimiter::take(const std::string& address, double now, int* retryAfter) {
  std::lock_guard lock(mutex_);
  Bucket& b = bucket(address, now);
  if (b.tries < 1) {
    // Rounded up so that a full try is there when the time has passed: 0.25 tries left give 0.75 *
    // 60 = 45 seconds.
    if (retryAfter) *retryAfter = static_cast<int>(std::ceil((1 - b.tries) * kRefillSeconds));
    return false;
  }
  b.tries -= 1;
  return true;
}

void LoginLimiter::giveBack(const std::string& address, double now) {
  std::lock_guard lock(mutex_);
  Bucket& b = bucket(address, now);
  b.tries = std::min(kTries, b.tries + 1);
}

std::string cookieValue(const std::string& header, const std::string& name) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(pos, end - pos);
    pos = end + 1;
    const size_t first = pair.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    pair = pair.substr(first);
    // The '=' is part of the comparison, so a cookie whose longer name begins with `name` does not
    // match. The first match wins.
    if (pair.compare(0, name.size() + 1, name + "=") == 0) return pair.substr(name.size() + 1);
  }
  return "";
}

}  // namespace kelo::console
