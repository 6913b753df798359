#include "sdk/bridge/PageStores.h"

#include <nlohmann/json.hpp>

#include "sdk/info/CHKeychain.h"
#include "sdk/util/JsonText.h"

namespace kelo {

namespace {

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

void PageStores::saveApp(const CHKeychain& stores, const std::string& text, UserInfo* user) {
  stores.saveValue("appinfo", storeRecord(text));

  auto parsed = parseJson(text);
  nlohmann::json login = (parsed && parsed->is_object()) ? *parsed : nlohmann::json::object();
  UserInfo::Text token = memberText(login, "AccessToken");
  if (user) {
    user->setLoginCount(memberText(login, "loginCount"));
    user->setTemp(memberText(login, "template"));
    user->setSessionId(token);
  }
  if (token) {
    stores.saveValue("AccessToken", token);
  } else {
    stores.deleteValue("AccessToken");
  }
  if (user) user->setGameUserId(memberText(login, "GameUserId"));
}

void PageStores::saveGlobal(const CHKeychain& stores, const std::string& text) {
  stores.saveValue("global", storeRecord(text));
}

}  // namespace kelo
