// The store commands: the page stores (PageStores) and single keychain items.
#include "sdk/bridge/KeloWebView.h"
#include "sdk/bridge/PageStores.h"
#include "sdk/info/CHKeychain.h"
#include "sdk/util/JsonText.h"
#include "sdk/util/PercentCodec.h"

namespace kelo {

namespace {

// The query's "value", percent-decoded once; nothing when absent or undecodable.
std::optional<std::string> decodedValue(const std::optional<std::string>& query) {
  // The query is split before the value is decoded, so an encoded separator stays inside the
  // value: "value=a%26b" gives "a&b". A bare second "=" makes dictionaryFromQuery drop the whole
  // pair, and then nothing is returned.
  auto pairs = KeloWebView::dictionaryFromQuery(query);
  auto it = pairs.find("value");
  if (it == pairs.end()) return std::nullopt;
  return percentDecode(it->second);
}

}  // namespace

void KeloWebView::parseSaveKeyValueToApp(const std::optional<std::string>& query) {
  auto text = decodedValue(query);
  if (!text) return;
  // Without a host there is no user record to fill, and saveApp then writes the keychain items
  // alone.
  auto host = parentView();
  PageStores::saveApp(services_.stores(), *text, host ? host->userInfo().get() : nullptr);
}

void KeloWebView::parseSaveKeyValueToGlobal(const std::optional<std::string>& query) {
  if (auto text = decodedValue(query)) PageStores::saveGlobal(services_.stores(), *text);
}

void KeloWebView::parseSaveKeyValue(const std::optional<std::string>& query) {
  auto pairs = dictionaryFromQuery(query);
  auto key = pairs.find("key");
  auto value = pairs.find("value");
  // An empty value is still saved, while an absent or empty key stops the command. Unlike the app
  // and global commands, this one stores the value undecoded, as it stood in the query.
  if (key == pairs.end() || key->second.empty() || value == pairs.end()) return;
  saveKVPairs(key->second, value->second);
}

void KeloWebView::parseGetValue(const std::optional<std::string>& query, const std::string& jscallback) {
  auto pairs = dictionaryFromQuery(query);
  auto key = pairs.find("key");
  std::optional<std::string> value;
  // A missing key, an empty key and a lookup that finds nothing all leave value unset, which
  // callJS writes as null, so the page still gets its answer.
  if (key != pairs.end() && !key->second.empty()) value = getValueByKey(key->second);
  if (jscallback.empty()) return;
  // The stored text reaches the page as a string literal, never as script.
  callJS(jscallback, value ? std::optional<std::string>(jsonText(*value)) : std::nullopt);
}

void KeloWebView::saveKVPairs(const std::string& name, const std::optional<std::string>& value) {
  services_.stores().saveValue(name, value);
}

std::optional<std::string> KeloWebView::getValueByKey(const std::string& name) {
  return services_.stores().valueForName(name);
}

void KeloWebView::deleteKeyChain(const std::string& name) { services_.stores().deleteValue(name); }

}  // namespace kelo
