// The development server's log endpoint body, answered in process.
//
// The first byte picks how the rest is used:
//   even  the request body as it is
//   odd   the decrypted payload: wrapped as {"s": DES text} with the server's
//         key, so that the payload reader and the store are reached
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "sdk/util/EncryptTool.h"
#include "sdk/util/JsonText.h"
#include "server/DevKeys.h"
#include "server/DevServer.h"

namespace {

kelo::DevServer& server() {
  static kelo::DevServer* s = [] {
    kelo::fuzz::quietLogs();
    const std::string dir = kelo::fuzz::tempRoot() + "/server";
    const std::string settingsPath = kelo::DevKeys::writeDevSettings(dir, kelo::DevKeys::generate());
    kelo::Settings settings = kelo::fuzz::valueOf(kelo::loadSettingsFile(settingsPath));
    kelo::ServerSettings serverSettings =
        kelo::fuzz::valueOf(kelo::loadServerSettingsFile(kelo::serverSettingsPathFor(settingsPath)));
    auto* s = new kelo::DevServer;
    kelo::DevServerOptions options;
    options.port = 0;
    options.logRequests = false;
    // Limits high enough that the store is reached on every input.
    options.logRatePerSecond = 1e12;
    options.logBurst = 1e12;
    options.logDailyQuota = 1000000000000000LL;
    std::string error;
    if (!s->start(settings, serverSettings, options, &error)) {
      std::fprintf(stderr, "cannot start the server: %s\n", error.c_str());
      std::abort();
    }
    return s;
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  kelo::DevServer& s = server();
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    auto cipher = kelo::EncryptTool::encrypt(body, s.settings().desKey, s.settings().desIvBytes());
    if (!cipher) return 0;
    body = kelo::jsonText(nlohmann::json{{"s", *cipher}});
  }
  kelo::DevRequest request;
  request.method = "POST";
  request.path = "/index.php";
  request.query = {{"r", "log/logs"}};
  request.contentType = "text/plain";
  request.body = body;
  // answer(): the routing plus what every answer carries (request id, log line, metrics).
  kelo::DevResponse response = s.answer(request);
  FUZZ_CHECK(response.status == 200 || response.status == 400);
  auto answer = kelo::parseJson(response.body);
  FUZZ_CHECK(answer && answer->is_object());
  if (response.status == 200) FUZZ_CHECK(answer->contains("result"));
  return 0;
}
