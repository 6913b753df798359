// The settings file: a clear exception or settings that hold together.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "sdk/util/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = kelo::fuzz::tempRoot() + "/settings.json";
  kelo::fuzz::writeFile(path, std::string(reinterpret_cast<const char*>(data), size));
  try {
    kelo::Settings s = kelo::loadSettingsFile(path);
    FUZZ_CHECK(!s.apiBaseUrl.empty());
    const std::string iv = s.desIvBytes();
    FUZZ_CHECK(iv.empty() || iv.size() == 8);
    FUZZ_CHECK(s.downloadTimeoutSeconds > 0 && s.logTimeoutSeconds > 0);
    for (const auto* p : {&s.caFile, &s.tlsCertFile, &s.tlsKeyFile, &s.dataDir})
      if (*p) FUZZ_CHECK(!p->value().empty() && p->value()[0] == '/');
  } catch (const std::exception&) {
    // A settings file that cannot be used is reported by the exception.
  }
  return 0;
}
