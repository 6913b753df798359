#pragma once
// Keychain items of the generic-password class: one file per item, mode 0600,
// in a 0700 folder of the app's data directory; every add is an atomic replace.
#include <map>
#include <optional>
#include <string>

#include "platform/files.h"

namespace platform {

// kSecClass, kSecAttrService, kSecAttrAccount, kSecAttrAccessible, ...
using KeychainAttributes = std::map<std::string, std::string>;

inline constexpr const char* kSecClass = "class";
inline constexpr const char* kSecClassGenericPassword = "genp";
inline constexpr const char* kSecAttrService = "svce";
inline constexpr const char* kSecAttrAccount = "acct";
inline constexpr const char* kSecAttrAccessible = "pdmn";
inline constexpr const char* kSecAttrAccessibleAfterFirstUnlock = "ck";

enum class KeychainStatus { Success = 0, ItemNotFound = -25300, DuplicateItem = -25299, IOError = -36 };

class Keychain {
 public:
  static KeychainStatus add(const KeychainAttributes& attributes, const std::string& data);
  static KeychainStatus copyMatching(const KeychainAttributes& attributes, std::string& data);
  static KeychainStatus deleteItems(const KeychainAttributes& attributes);
  // Which version of the item (named by service and account) is stored, so a
  // reader may keep what it read until the item changes, in this process or
  // another; nothing when there is no item or the store cannot tell.
  static std::optional<FileIdentity> itemIdentity(const KeychainAttributes& attributes);
  static std::string directory();  // dataDir + "/Keychain"
};

}  // namespace platform
