#include "sdk/info/InfoPayload.h"

#include <cstdint>
#include <map>

#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/keychain.h"
#include "platform/log.h"
#include "sdk/info/CHKeychain.h"
#include "sdk/util/EncryptTool.h"
#include "sdk/util/InfoTool.h"
#include "sdk/util/JsonText.h"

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

namespace {

nlohmann::json buildSdkData(Variant variant, const Settings& settings) {
  auto& bundle = platform::Bundle::main();
  auto info = InfoTool::getData();
  std::string uuid = InfoTool::getUUID(settings.macInterface);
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

// The SDK data object, its JSON text and its DES text. The device, the bundle
// and the DES settings do not change while the process runs, so they are
// built once; what changes the sources (a test's device or Info.plist, new
// settings) starts them afresh.
struct SdkDataCache {
  std::uint64_t sources = 0;  // the device's and the bundle's generations, summed, they were built from
  std::string desKey, desIv, macInterface;
  nlohmann::json data;
  std::string text;
  std::optional<std::string> des;
  std::string desText;  // its JSON text in the all-info answer ("" when absent)
};

// A page store as last read, kept while its keychain item is the same file
// (or there is still none).
struct StoreCache {
  platform::KeychainAttributes query;  // the item's query, made once
  bool valid = false;
  std::string item;  // the item's version ("" : there was no item)
  std::optional<nlohmann::json> object;
  std::string text;  // its JSON text in the all-info answer
};

}  // namespace

struct InfoCache::State {
  std::optional<SdkDataCache> sdkData[2];
  std::map<std::string, StoreCache> stores;
};

InfoCache::InfoCache(std::shared_ptr<KeychainChoice> keychain)
    : keychain_(std::move(keychain)), state_(std::make_unique<State>()) {}
InfoCache::~InfoCache() = default;

namespace {

const SdkDataCache& cachedSdkData(InfoCache& caches, Variant variant, const Settings& s) {
  auto& cache = caches.state().sdkData[variant == Variant::Bridge ? 0 : 1];
  const std::uint64_t sources = platform::Device::getInstance().generation() + platform::Bundle::main().generation();
  if (!cache || cache->sources != sources || cache->desKey != s.desKey || cache->desIv != s.desIv ||
      cache->macInterface != s.macInterface) {
    cache.emplace();
    cache->sources = sources;
    cache->desKey = s.desKey;
    cache->desIv = s.desIv;
    cache->macInterface = s.macInterface;
    cache->data = buildSdkData(variant, s);
    cache->text = jsonText(cache->data);
    cache->des = EncryptTool::et(s.desIvBytes())->encryptUseDES(cache->text, s.desKey);
    cache->desText = jsonText(nlohmann::json(cache->des.value_or("")));
  }
  return *cache;
}

}  // namespace

nlohmann::json sdkData(InfoCache& cache, Variant variant, const Settings& settings) {
  return cachedSdkData(cache, variant, settings).data;
}

std::optional<std::string> desSdkData(InfoCache& cache, Variant variant, const Settings& settings) {
  return cachedSdkData(cache, variant, settings).des;
}

namespace {

std::optional<nlohmann::json> readStoreObject(const CHKeychain& stores, const std::string& name) {
  auto text = stores.valueForName(name);
  if (!text) return std::nullopt;
  auto parsed = parseJson(*text);
  if (!parsed || parsed->is_null()) return std::nullopt;
  return parsed;
}

// The store and its answer text, read again only when its item changed (by
// this process or another one writing the same data folder): one stat per
// store and answer. An older release's copy in the user defaults (moved into
// the keychain by the read) predates this process, so the first read finds it.
const StoreCache& cachedStore(InfoCache& caches, const std::string& name) {
  auto& cache = caches.state().stores[name];
  if (cache.query.empty()) cache.query = CHKeychain::getKeychainQuery(name);
  const CHKeychain stores(caches.keychain());
  const platform::Keychain keychain = stores.keychain();
  auto item = keychain.itemVersion(cache.query);
  if (item && cache.valid && cache.item == *item) return cache;
  // A store that cannot tell versions apart is read every time.
  cache.valid = item.has_value();
  cache.item = item.value_or("");
  cache.object = readStoreObject(stores, name);
  cache.text = jsonText(cache.object ? *cache.object : nlohmann::json(""));
  // A read that moved an older copy made an item: compare with that next time.
  if (item && item->empty()) cache.valid = keychain.itemVersion(cache.query) == "";
  return cache;
}

}  // namespace

std::optional<nlohmann::json> storeObject(InfoCache& cache, const std::string& name) {
  return cachedStore(cache, name).object;
}

std::string allInfo(InfoCache& cache, Variant variant, const Settings& settings) {
  const auto& data = cachedSdkData(cache, variant, settings);
  const std::string& app = cachedStore(cache, "appinfo").text;
  const std::string& global = cachedStore(cache, "global").text;
  // The object's members in the writer's order (sorted by name): the text of
  // the whole object, put together from texts already written.
  const std::string& des = data.desText;
  std::string answer;
  answer.reserve(64 + app.size() + des.size() + global.size() + data.text.size());
  answer.append("{\"appinfo\":").append(app);
  answer.append(",\"dessdkinfo\":").append(des);
  answer.append(",\"global\":").append(global);
  answer.append(",\"sdkinfo\":").append(data.text).append("}");
  return answer;
}

}  // namespace infopayload

}  // namespace kelo
