// Device and app information for pages: the SDK data object, its DES form and
// the all-info object answered to "getSDKAllInfo".
#include "platform/device.h"
#include "platform/log.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/env/SdkEnvironment.h"
#include "sdk/info/InfoPayload.h"

namespace kelo {

nlohmann::json KeloWebView::getSDKDataJson() { return infopayload::sdkData(infopayload::Variant::Bridge, sdkEnvironment().settings()); }

std::optional<std::string> KeloWebView::getDESdataJson() {
  return infopayload::desSdkData(infopayload::Variant::Bridge, sdkEnvironment().settings());
}

std::optional<nlohmann::json> KeloWebView::getAppInfo() { return infopayload::storeObject("appinfo"); }

std::optional<nlohmann::json> KeloWebView::getGlobalInfo() { return infopayload::storeObject("global"); }

std::string KeloWebView::getSDKAllInfo(const std::optional<std::string>& /*callback*/) {
  return infopayload::allInfo(infopayload::Variant::Bridge, sdkEnvironment().settings());
}

std::string KeloWebView::getIDFA() {
  std::string idfa = platform::Device::getInstance().advertisingIdentifier();
  platform::NSLog("adfa=" + idfa);
  return idfa;
}

}  // namespace kelo
