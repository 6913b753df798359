#pragma once
// The keychain store of the page stores: one archived string dictionary per
// name, kept as a generic-password item of the platform keychain.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keychain.h"
#include "sdk/info/KeychainChoice.h"
#include "sdk/util/Outcome.h"

namespace kelo {

// The stored object: a dictionary of text keys to text values.
using KeychainDictionary = std::map<std::string, std::string>;

// Keyed archive of a KeychainDictionary, a self-describing binary format:
//
//   "KELOARCH"                    8 bytes of magic
//   version                       1 byte, currently 1
//   entry count                   4 bytes, big-endian
//   per entry: key length (4 bytes, big-endian), key bytes (UTF-8),
//              value length (4 bytes, big-endian), value bytes (UTF-8)
//   CRC-32 of everything above    4 bytes, big-endian
//
// Keys are unique and in ascending byte order; nothing follows the checksum.
class KeyedArchive {
 public:
  static constexpr std::string_view kMagic{"KELOARCH", 8};
  static constexpr std::uint8_t kVersion = 1;

  static std::string archive(const KeychainDictionary& dictionary);
  // The dictionary, or the failure saying why (never quoting the data).
  static Result<KeychainDictionary> unarchive(std::string_view data);
};

// The page stores' items in the keychain of one SDK's store choice.
class CHKeychain {
 public:
  explicit CHKeychain(std::shared_ptr<KeychainChoice> choice) : choice_(std::move(choice)) {}

  // The item attributes for a name: class, service, account, accessibility.
  static platform::KeychainAttributes getKeychainQuery(const std::string& name);
  // Replaces the item of that name with the archive of the dictionary; ok
  // when the new item was written (callers may ignore it).
  Outcome save(const std::string& name, const KeychainDictionary& data) const;
  // The unarchived dictionary, or nothing (no item, unreadable item; the
  // latter logs "Unarchive of NAME failed: REASON").
  std::optional<KeychainDictionary> load(const std::string& name) const;
  void deleteItem(const std::string& name) const;  // `delete:`; the status is ignored
  // The keychain of the store chosen.
  platform::Keychain keychain() const { return choice_->keychain(); }

  // Records of the form {name: value} kept under the name, as the bridge web
  // view and the host view use them. The names "appinfo" and "AccessToken" may
  // still hold an older copy in the user defaults: a read that finds no record
  // moves it into the keychain, and a write or delete drops it.
  std::optional<std::string> valueForName(const std::string& name) const;
  void saveValue(const std::string& name, const std::optional<std::string>& value) const;
  void deleteValue(const std::string& name) const;

 private:
  std::shared_ptr<KeychainChoice> choice_;
};

}  // namespace kelo
