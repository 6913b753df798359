/*
 * Buckets fill lazily: no timer runs, and refill credits a client for the time since its last
 * check. take and hasAny both hold mutex_ around refill and around their use of the reference it
 * returns.
 */
#include "server/LogLimiter.h"

#include <algorithm>

namespace kelo {

namespace {
// Buckets are dropped once full again, so the map holds only recent clients.
constexpr size_t kPruneAbove = 4096;
}  // namespace

LogLimiter::Bucket& LogLimiter::refill(const std::string& client) {
  const auto now = std::chrono::steady_clock::now();
  auto [it, added] = buckets_.try_emplace(client, Bucket{burst_, now});
  if (!added) {
    double seconds = std::chrono::duration<double>(now - it->second.updated).count();
    // With perSecond_ 10 and burst_ 100, 95 tokens left 2 seconds ago become min(100, 115) = 100.
    it->second.tokens = std::min(burst_, it->second.tokens + seconds * perSecond_);
    it->second.updated = now;
  }
  return it->second;
}

void LogLimiter::forgetFullBuckets() {
  if (buckets_.size() <= kPruneAbove) return;
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(buckets_, [&](const auto& entry) {
    double seconds = std::chrono::duration<double>(now - entry.second.updated).count();
    // Dropping such a bucket loses nothing, as refill would create it again with burst_ tokens.
    return entry.second.tokens + seconds * perSecond_ >= burst_;
  });
}

bool LogLimiter::take(const std::string& client, double records) {
  if (perSecond_ <= 0) return true;
  std::lock_guard lock(mutex_);
  // Pruning comes before refill, since erasing afterwards could leave the reference dangling.
  forgetFullBuckets();
  Bucket& bucket = refill(client);
  double cost = std::max(1.0, records);
  if (bucket.tokens < cost) return false;
  bucket.tokens -= cost;
  return true;
}

bool LogLimiter::hasAny(const std::string& client) {
  if (perSecond_ <= 0) return true;
  std::lock_guard lock(mutex_);
  return refill(client).tokens >= 1.0;
}

}  // namespace kelo
