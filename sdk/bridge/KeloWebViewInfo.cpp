// Device and app information for pages: the SDK data object, its DES form and
// the all-info object answered to "getSDKAllInfo".
#include "platform/device.h"
#include "platform/log.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/info/InfoPayload.h"

namespace kelo {

nlohmann::json KeloWebView::getSDKDataJson() {
  return infopayload::sdkData(*services_.info, infopayload::Variant::Bridge, services_.settings());
}

std::optional<std::string> KeloWebView::getDESdataJson() {
  return infopayload::desSdkData(*services_.info, infopayload::Variant::Bridge, services_.settings());
}

std::optional<nlohmann::json> KeloWebView::getAppInfo() { return infopayload::storeObject(*services_.info, "appinfo"); }

std::optional<nlohmann::json> KeloWebView::getGlobalInfo() {
  return infopayload::storeObject(*services_.info, "global");
}

std::string KeloWebView::getSDKAllInfo(const std::optional<std::string>& /*callback*/) {
  return infopayload::allInfo(*services_.info, infopayload::Variant::Bridge, services_.settings());
}

std::string KeloWebView::getIDFA() {
  std::string idfa = platform::Device::getInstance().advertisingIdentifier();
  platform::NSLog("adfa=" + idfa);
  return idfa;
}

}  // namespace kelo
