// The host view's copy of the info builders. Its SDK data object differs from
// the bridge's in two members: "imsi" is the persistent device identifier and
// "channel_id" is the constant "T3".
#include "sdk/host/KeloSDKView.h"
#include "sdk/info/CHKeychain.h"
#include "sdk/info/InfoPayload.h"

namespace kelo {

nlohmann::json KeloSDKView::getSDKDataJson() {
  return infopayload::sdkData(*services_.info, infopayload::Variant::Host, services_.settings());
}

std::optional<std::string> KeloSDKView::getDESdataJson() {
  return infopayload::desSdkData(*services_.info, infopayload::Variant::Host, services_.settings());
}

std::optional<nlohmann::json> KeloSDKView::getAppInfo() { return infopayload::storeObject(*services_.info, "appinfo"); }

std::optional<nlohmann::json> KeloSDKView::getGlobalInfo() { return infopayload::storeObject(*services_.info, "global"); }

std::string KeloSDKView::getSDKAllInfo(const std::optional<std::string>& /*callback*/) {
  return infopayload::allInfo(*services_.info, infopayload::Variant::Host, services_.settings());
}

std::optional<std::string> KeloSDKView::getValueByKey(const std::string& name) {
  return services_.stores().valueForName(name);
}

}  // namespace kelo
