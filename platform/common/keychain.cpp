// The keychain's operations go to the store picked for the run.
#include "platform/keychain.h"

#include <unistd.h>

#include "platform/common/keychain_stores.h"

namespace platform {

namespace {

KeychainStore& current() {
  static KeychainStore store = KeychainStore::Files;
  return store;
}

bool usesSecretService() { return current() == KeychainStore::SecretService; }

}  // namespace

void Keychain::useStore(KeychainStore store) {
  current() = store;
  if (store == KeychainStore::SecretService)
    secret_cache::start();
  else
    secret_cache::stop();
}

KeychainStore Keychain::store() { return current(); }

bool Keychain::secretServiceAnswers() { return secret_service_keychain::answers(); }

KeychainStatus Keychain::add(const KeychainAttributes& attributes, const std::string& data) {
  return usesSecretService() ? secret_cache::add(attributes, data) : file_keychain::add(attributes, data);
}

KeychainStatus Keychain::copyMatching(const KeychainAttributes& attributes, std::string& data) {
  return usesSecretService() ? secret_cache::copyMatching(attributes, data)
                             : file_keychain::copyMatching(attributes, data);
}

std::optional<std::string> Keychain::itemVersion(const KeychainAttributes& attributes) {
  if (usesSecretService()) return std::nullopt;
  return file_keychain::itemVersion(attributes);
}

KeychainStatus Keychain::deleteItems(const KeychainAttributes& attributes) {
  return usesSecretService() ? secret_cache::deleteItems(attributes) : file_keychain::deleteItems(attributes);
}

KeychainMigration Keychain::moveFileItemsToSecretService() {
  KeychainMigration result;
  for (const auto& item : file_keychain::allItems()) {
    std::string readBack;
    const bool copied = item.readable &&
                        secret_service_keychain::add(item.attributes, item.data) == KeychainStatus::Success &&
                        secret_service_keychain::copyMatching(item.attributes, readBack) == KeychainStatus::Success &&
                        readBack == item.data;
    if (copied && ::unlink(item.path.c_str()) == 0)
      ++result.moved;
    else
      ++result.kept;
  }
  ::rmdir(directory().c_str());  // only succeeds when nothing is left in it
  if (result.moved > 0 && usesSecretService()) secret_cache::start();  // what is known now lacks them
  return result;
}

}  // namespace platform
