#pragma once
// The per-client rate limit of the log endpoint: a token bucket of records per
// client address (refilled at `perSecond`, holding at most `burst`). A batch
// takes as many tokens as it has records (at least one), all or none.
// A rate of 0 is no limit. Kept in the memory of one server process (see
// docs/scaling.md for several).
#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace kelo {

class LogLimiter {
 public:
  LogLimiter(double perSecond, double burst) : perSecond_(perSecond), burst_(burst) {}
  // Takes `records` tokens for `client`; false (nothing taken) when it has fewer.
  bool take(const std::string& client, double records);
  // Whether `client` has at least one token (a cheap check before decrypting).
  bool hasAny(const std::string& client);

 private:
  struct Bucket {
    double tokens;
    std::chrono::steady_clock::time_point updated;
  };
  Bucket& refill(const std::string& client);
  void forgetFullBuckets();

  double perSecond_, burst_;
  std::mutex mutex_;
  std::map<std::string, Bucket> buckets_;
};

}  // namespace kelo
