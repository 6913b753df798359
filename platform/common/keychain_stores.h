#pragma once
// The two places keychain items can live; platform/keychain.h picks one.
#include <optional>
#include <string>
#include <vector>

#include "platform/keychain.h"

namespace platform {

// One 0600 file per item in a 0700 folder of the app's data directory.
namespace file_keychain {
KeychainStatus add(const KeychainAttributes& attributes, const std::string& data);
KeychainStatus copyMatching(const KeychainAttributes& attributes, std::string& data);
KeychainStatus deleteItems(const KeychainAttributes& attributes);
// The identity of the item's file as text ("" when there is none).
std::optional<std::string> itemVersion(const KeychainAttributes& attributes);

struct StoredItem {
  std::string path;
  bool readable = false;  // false: the file is damaged; nothing of it is known
  KeychainAttributes attributes;
  std::string data;
};
std::vector<StoredItem> allItems();
}  // namespace file_keychain

// Items of the user's default collection of the Secret Service, through libsecret.
namespace secret_service_keychain {
// Whether a Secret Service with a default collection answers on the session
// bus. Never starts a bus of its own.
bool answers();
KeychainStatus add(const KeychainAttributes& attributes, const std::string& data);
KeychainStatus copyMatching(const KeychainAttributes& attributes, std::string& data);
KeychainStatus deleteItems(const KeychainAttributes& attributes);
// Until called again with null, the calling thread's failure lines go to
// `lines` instead of the log (a worker hands them to the run loop's thread).
void collectLogLines(std::vector<std::string>* lines);
// Whether the service can hold an item named so (generic passwords, no NUL byte in a name).
bool accepts(const KeychainAttributes& attributes);

struct Item {
  std::string service, account, data;
};
// Every item of the app, secrets loaded; nothing when the service did not answer.
std::optional<std::vector<Item>> allItems();
}  // namespace secret_service_keychain

// The app's Secret Service items as this process knows them, so that no call
// waits for the service (see keychain_secret_cache.cpp). Used from the run
// loop's thread.
namespace secret_cache {
// Forgets what is known (late answers of the service are dropped) and loads
// the items afresh on a worker.
void start();
KeychainStatus add(const KeychainAttributes& attributes, const std::string& data);
KeychainStatus copyMatching(const KeychainAttributes& attributes, std::string& data);
KeychainStatus deleteItems(const KeychainAttributes& attributes);
}  // namespace secret_cache

}  // namespace platform
