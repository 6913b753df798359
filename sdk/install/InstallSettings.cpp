#include "sdk/install/InstallSettings.h"

#include <algorithm>

namespace kelo {
namespace {

// Settings hold numbers as JSON does; a count past what fits is no limit.
std::uint64_t count(double value) {
  constexpr double kMax = 1e18;
  return static_cast<std::uint64_t>(std::clamp(value, 1.0, kMax));
}

}  // namespace

InstallOptions installOptionsFrom(const Settings& settings) {
  InstallOptions options;
  options.limits.maxBytes = count(settings.installMaxBytes);
  options.limits.maxEntries = count(settings.installMaxEntries);
  options.limits.maxRatio = settings.installMaxRatio;
  options.packagePublicKey = settings.packagePublicKey;
  return options;
}

}  // namespace kelo
