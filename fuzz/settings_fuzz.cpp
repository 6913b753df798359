// The settings file through the game's loader: a clear error, never an
// exception, or settings that hold together. "@ORDER_SIGNING_KEY@" and
// "@ALIPAY_PUBLIC_KEY@" in an input stand for keys generated once per run (no
// key is kept in the corpus), so that inputs can pass the key checks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "sdk/util/Settings.h"
#include "server/DevKeys.h"

namespace {

void replaceAll(std::string& text, const std::string& token, const std::string& value) {
  for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
    text.replace(at, token.size(), value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = kelo::fuzz::tempRoot() + "/settings.json";
  static const bool quiet = (kelo::fuzz::quietLogs(), true);
  (void)quiet;
  static const kelo::RsaKeyPair signing = kelo::DevKeys::generateRsaKeyPair(1024);
  static const kelo::RsaKeyPair alipay = kelo::DevKeys::generateRsaKeyPair(1024);
  std::string text(reinterpret_cast<const char*>(data), size);
  replaceAll(text, "@ORDER_SIGNING_KEY@", signing.privateKeyBase64);
  replaceAll(text, "@ALIPAY_PUBLIC_KEY@", alipay.publicKeyBase64);
  kelo::fuzz::writeFile(path, text);
  kelo::SettingsLoad load = kelo::loadSettings(path);
  FUZZ_CHECK(load.ok == load.error.empty());
  if (!load.ok) {
    FUZZ_CHECK(load.error.find(path) != std::string::npos);
    return 0;
  }
  const kelo::Settings& s = load.settings;
  FUZZ_CHECK(!s.apiBaseUrl.empty());
  FUZZ_CHECK(s.desIvBytes().size() == 8);
  FUZZ_CHECK(s.downloadTimeoutSeconds > 0 && s.logTimeoutSeconds > 0);
  if (s.caFile) FUZZ_CHECK(!s.caFile->empty() && (*s.caFile)[0] == '/');
  for (const auto& warning : load.warnings) FUZZ_CHECK(warning.find('\n') == std::string::npos);
  return 0;
}
