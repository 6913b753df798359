// The keychain's operations go to its store.
#include "platform/keychain.h"

#include <unistd.h>

#include "platform/common/keychain_stores.h"

namespace platform {

void Keychain::reloadSecretService() { secret_cache::start(); }

// Asks the service itself, not the cache that the other operations of this store go through.
bool Keychain::secretServiceAnswers() { return secret_service_keychain::answers(); }

KeychainStatus Keychain::add(const KeychainAttributes& attributes, const std::string& data) const {
  return store_ == KeychainStore::SecretService ? secret_cache::add(attributes, data)
                                                : file_keychain::add(attributes, data);
}

KeychainStatus Keychain::copyMatching(const KeychainAttributes& attributes, std::string& data) const {
  return store_ == KeychainStore::SecretService ? secret_cache::copyMatching(attributes, data)
                                                : file_keychain::copyMatching(attributes, data);
}

std::optional<std::string> Keychain::itemVersion(const KeychainAttributes& attributes) const {
  // nullopt means that this store offers no version; the file store answers "" for an item that
  // has no file.
  if (store_ == KeychainStore::SecretService) return std::nullopt;
  return file_keychain::itemVersion(attributes);
}

KeychainStatus Keychain::deleteItems(const KeychainAttributes& attributes) const {
  return store_ == KeychainStore::SecretService ? secret_cache::deleteItems(attributes)
                                                : file_keychain::deleteItems(attributes);
}

// Works on the service directly, without the cache. A file is deleted only after its data was
// added and read back equal, so a failure at any step leaves the item where it was. With three
// files, one of them undecodable, and no failures, moved is 2, kept is 1 and the folder stays.
KeychainMigration Keychain::moveFileItemsToSecretService() {
  KeychainMigration result;
  secret_service_keychain::collectLogLines(&result.lines);
  for (const auto& item : file_keychain::allItems()) {
    std::string readBack;
    const bool copied = item.readable &&
                        secret_service_keychain::add(item.attributes, item.data) == KeychainStatus::Success &&
                        secret_service_keychain::copyMatching(item.attributes, readBack) == KeychainStatus::Success &&
                        readBack == item.data;
    // An item that was copied but whose file cannot be removed counts as kept and is then in both
    // stores.
    if (copied && ::unlink(item.path.c_str()) == 0)
      ++result.moved;
    else
      ++result.kept;
  }
  // The pointer given above leads into the local result, so it must be withdrawn before returning.
  secret_service_keychain::collectLogLines(nullptr);
  ::rmdir(directory().c_str());  // only succeeds when nothing is left in it
  return result;
}

}  // namespace platform
