// Start-up registration: the Info.plist identifiers go to reporting.
#include "platform/bundle.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/report/KeloSDKManager.h"

namespace kelo {

namespace {
// A property-list value as the text reporting keeps: text as is, a number as
// its decimal text, anything else (or nothing) as nothing.
std::optional<std::string> infoText(const std::string& key) {
  auto value = platform::Bundle::main().objectForInfoDictionaryKey(key);
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number()) return value->dump();
  return std::nullopt;
}
}  // namespace

void KeloSDKView::initReport(KeloSDKManager& reports) {
  auto appId = infoText("KeloAPPID");
  auto channelId = infoText("KeloCID");
  reports.initWithAppId(appId, channelId);
}

}  // namespace kelo
