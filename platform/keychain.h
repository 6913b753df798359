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
#include <vector>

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
  // What went wrong on the way, for the caller to log on the run loop's thread.
  std::vector<std::string> lines;
};

// The items of one store. A value: every copy works on the same items, and
// which store a program uses is its own choice (nothing here is process-wide
// but the Secret Service's items known in memory).
class Keychain {
 public:
  explicit Keychain(KeychainStore store = KeychainStore::Files) : store_(store) {}
  KeychainStore store() const { return store_; }

  KeychainStatus add(const KeychainAttributes& attributes, const std::string& data) const;
  KeychainStatus copyMatching(const KeychainAttributes& attributes, std::string& data) const;
  KeychainStatus deleteItems(const KeychainAttributes& attributes) const;
  // Which version of the item (named by service and account) is stored, so a
  // reader may keep what it read until the item changes, in this process or
  // another: a stamp of the item's file ("" when there is no item); nothing
  // when the store cannot tell (the Secret Service), so nothing may be kept.
  std::optional<std::string> itemVersion(const KeychainAttributes& attributes) const;

  static std::string directory();  // dataDir + "/Keychain", the file store

  // The Secret Service's items are served from memory (see
  // keychain_secret_cache.cpp). This forgets what is known and loads them
  // afresh on a worker; call it on the run loop's thread when a program
  // starts using that store.
  static void reloadSecretService();

  // The two below wait for the desktop's Secret Service over D-Bus, which can
  // take long: call them off the run loop's thread.
  // Whether a Secret Service with a default collection answers on the session
  // bus (a bus is never started for the question).
  static bool secretServiceAnswers();
  // Copies every file item into the Secret Service and removes a file only once
  // its item reads back with the same data; the folder goes when empty.
  static KeychainMigration moveFileItemsToSecretService();

 private:
  KeychainStore store_;
};

}  // namespace platform
