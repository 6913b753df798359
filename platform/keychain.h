#pragma once
// Keychain items of the generic-password class. They live in one of two
// stores: files (one per item, mode 0600, in a 0700 folder of the app's data
// directory; every add is an atomic replace), or the user's default collection
// of the desktop's Secret Service (through libsecret; each item carries the
// attributes "application" (the bundle identifier), "service" and "account",
// and its data as the secret). Every operation behaves the same in both.
#include <map>
#include <optional>
#include <string>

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

enum class KeychainStore { Files, SecretService };

struct KeychainMigration {
  int moved = 0;  // items now only in the Secret Service
  int kept = 0;   // files left as they were: damaged, or the copy did not read back
};

class Keychain {
 public:
  static KeychainStatus add(const KeychainAttributes& attributes, const std::string& data);
  static KeychainStatus copyMatching(const KeychainAttributes& attributes, std::string& data);
  static KeychainStatus deleteItems(const KeychainAttributes& attributes);
  static std::string directory();  // dataDir + "/Keychain", the file store
  // Which version of the item (named by service and account) is stored, so a
  // reader may keep what it read until the item changes, in this process or
  // another: a stamp of the item's file ("" when there is no item); nothing
  // when the store cannot tell (the Secret Service), so nothing may be kept.
  static std::optional<std::string> itemVersion(const KeychainAttributes& attributes);

  // The store every operation uses from now on; files until told otherwise.
  static void useStore(KeychainStore store);
  static KeychainStore store();
  // Whether a Secret Service with a default collection answers on the session
  // bus (a bus is never started for the question).
  static bool secretServiceAnswers();
  // Copies every file item into the Secret Service and removes a file only once
  // its item reads back with the same data; the folder goes when empty.
  static KeychainMigration moveFileItemsToSecretService();
};

}  // namespace platform
