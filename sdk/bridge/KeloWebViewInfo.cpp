// Device and app information for pages: the SDK data object, its DES form and
// the all-info object answered to "getSDKAllInfo".
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/log.h"
#include "sdk/bridge/CHKeychain.h"
#include "sdk/bridge/InfoPayload.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/util/EncryptTool.h"
#include "sdk/util/InfoTool.h"
#include "sdk/util/JsonText.h"
#include "sdk/util/Settings.h"

namespace kelo {

namespace infopayload {

namespace {

// An Info.plist value as text: text as it is, a number or boolean as its JSON
// text, anything else (absent, dictionary, array) as "".
std::string plistText(const std::optional<nlohmann::json>& value) {
  if (!value) return "";
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number() || value->is_boolean()) return jsonText(*value);
  return "";
}

}  // namespace

nlohmann::json sdkData(Variant variant) {
  auto& bundle = platform::Bundle::main();
  auto info = InfoTool::getData();
  std::string uuid = InfoTool::getUUID();
  // The display name comes from the raw info dictionary, not localised.
  const auto& dictionary = bundle.infoDictionary();
  std::optional<nlohmann::json> appName;
  if (dictionary.is_object() && dictionary.contains("CFBundleDisplayName")) appName = dictionary["CFBundleDisplayName"];

  nlohmann::json data = nlohmann::json::object();
  data["os_version"] = info->version().value_or("");
  data["uuid"] = uuid;
  data["imsi"] = variant == Variant::Bridge ? uuid : info->identity().value_or("");
  data["machine_type"] = info->modeType().value_or("");
  data["packname"] = bundle.bundleIdentifier().value_or("");
  data["appname"] = plistText(appName);
  data["appid"] = plistText(bundle.objectForInfoDictionaryKey("KeloAPPID"));
  data["channel_id"] =
      variant == Variant::Bridge ? plistText(bundle.objectForInfoDictionaryKey("KeloCID")) : std::string("T3");
  return data;
}

std::optional<std::string> desSdkData(Variant variant) {
  return EncryptTool::et()->encryptUseDES(jsonText(sdkData(variant)), settings().desKey);
}

std::optional<nlohmann::json> storeObject(const std::string& name) {
  auto text = CHKeychain::valueForName(name);
  if (!text) return std::nullopt;
  auto parsed = parseJson(*text);
  if (!parsed || parsed->is_null()) return std::nullopt;
  return parsed;
}

std::string allInfo(Variant variant) {
  nlohmann::json all = nlohmann::json::object();
  all["sdkinfo"] = sdkData(variant);
  all["dessdkinfo"] = desSdkData(variant).value_or("");
  auto app = storeObject("appinfo");
  auto global = storeObject("global");
  all["appinfo"] = app ? *app : nlohmann::json("");
  all["global"] = global ? *global : nlohmann::json("");
  return jsonText(all);
}

}  // namespace infopayload

nlohmann::json KeloWebView::getSDKDataJson() { return infopayload::sdkData(infopayload::Variant::Bridge); }

std::optional<std::string> KeloWebView::getDESdataJson() {
  return infopayload::desSdkData(infopayload::Variant::Bridge);
}

std::optional<nlohmann::json> KeloWebView::getAppInfo() { return infopayload::storeObject("appinfo"); }

std::optional<nlohmann::json> KeloWebView::getGlobalInfo() { return infopayload::storeObject("global"); }

std::string KeloWebView::getSDKAllInfo(const std::optional<std::string>& callback) {
  return infopayload::allInfo(infopayload::Variant::Bridge);
}

std::string KeloWebView::getIDFA() {
  std::string idfa = platform::Device::current().advertisingIdentifier();
  platform::NSLog("adfa=" + idfa);
  return idfa;
}

}  // namespace kelo
