// The page stores: the app store (which also fills the user record and keeps
// the access token) and the global store, both records of the keychain store.
#include <nlohmann/json.hpp>

#include "sdk/bridge/KeloWebView.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/info/CHKeychain.h"
#include "sdk/util/JsonText.h"
#include "sdk/util/PercentCodec.h"

namespace kelo {

namespace {

// The query's "value", percent-decoded once; nothing when absent or undecodable.
std::optional<std::string> decodedValue(const std::optional<std::string>& query) {
  auto pairs = KeloWebView::dictionaryFromQuery(query);
  auto it = pairs.find("value");
  if (it == pairs.end()) return std::nullopt;
  return percentDecode(it->second);
}

// The record {"data": text} as JSON text.
std::string storeRecord(const std::string& text) { return jsonText(nlohmann::json{{"data", text}}); }

// A member of the page's login data as a user-record field: text as it is,
// any other JSON value (number, boolean, object, array) as its JSON text,
// null or absent as nothing.
UserInfo::Text memberText(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  return jsonText(*it);
}

}  // namespace

void KeloWebView::parseSaveKeyValueToApp(const std::optional<std::string>& query) {
  auto text = decodedValue(query);
  if (!text) return;
  saveKVPairs("appinfo", storeRecord(*text));

  auto parsed = parseJson(*text);
  nlohmann::json login = (parsed && parsed->is_object()) ? *parsed : nlohmann::json::object();
  auto host = parentView();
  auto user = host ? host->userInfo() : nullptr;
  UserInfo::Text token = memberText(login, "AccessToken");
  if (user) {
    user->setLoginCount(memberText(login, "loginCount"));
    user->setTemp(memberText(login, "template"));
    user->setSessionId(token);
  }
  if (token) {
    saveKVPairs("AccessToken", token);
  } else {
    deleteKeyChain("AccessToken");
  }
  if (user) user->setGameUserId(memberText(login, "GameUserId"));
}

void KeloWebView::parseSaveKeyValueToGlobal(const std::optional<std::string>& query) {
  auto text = decodedValue(query);
  if (!text) return;
  saveKVPairs("global", storeRecord(*text));
}

void KeloWebView::parseSaveKeyValue(const std::optional<std::string>& query) {
  auto pairs = dictionaryFromQuery(query);
  auto key = pairs.find("key");
  auto value = pairs.find("value");
  if (key == pairs.end() || key->second.empty() || value == pairs.end()) return;
  saveKVPairs(key->second, value->second);
}

void KeloWebView::parseGetValue(const std::optional<std::string>& query, const std::string& jscallback) {
  auto pairs = dictionaryFromQuery(query);
  auto key = pairs.find("key");
  std::optional<std::string> value;
  if (key != pairs.end() && !key->second.empty()) value = getValueByKey(key->second);
  if (jscallback.empty()) return;
  // The stored text reaches the page as a string literal, never as script.
  callJS(jscallback, value ? std::optional<std::string>(jsonText(*value)) : std::nullopt);
}

void KeloWebView::saveKVPairs(const std::string& name, const std::optional<std::string>& value) {
  CHKeychain::saveValue(name, value);
}

std::optional<std::string> KeloWebView::getValueByKey(const std::string& name) {
  return CHKeychain::valueForName(name);
}

void KeloWebView::deleteKeyChain(const std::string& name) { CHKeychain::deleteValue(name); }

}  // namespace kelo
