#pragma once
// The page stores, records of the keychain store: the app store "appinfo",
// whose login data also fill the user record and keep the access token, and
// the global store "global". Each keeps the page's text as {"data": TEXT}.
#include <string>

#include "sdk/bridge/UserInfo.h"
#include "sdk/info/CHKeychain.h"

namespace kelo {

class PageStores {
 public:
  // Keeps the page's text in the app store and takes the login data from it
  // into the user record (when there is one) and the "AccessToken" item.
  static void saveApp(const CHKeychain& stores, const std::string& text, UserInfo* user);
  // Keeps the page's text in the global store.
  static void saveGlobal(const CHKeychain& stores, const std::string& text);
};

}  // namespace kelo
