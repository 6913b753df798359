/*
 * Turns the backend setting and a probe of the session bus into one store for the run. The "file"
 * setting is honoured before any probing. Otherwise an unanswered probe falls back to files,
 * unless "secret_service" is forced. File items are moved only once the Secret Service is both
 * selected and answering.
 */
#include "sdk/bridge/KeychainStoreChoice.h"

#include "platform/log.h"

namespace kelo {

platform::KeychainStore KeychainStoreChoice::apply(const Settings& settings) {
  using platform::Keychain;
  using platform::KeychainStore;
  const std::string& backend = settings.keychainBackend;
  if (backend == "file") {
    Keychain::useStore(KeychainStore::Files);
    platform::NSLog("钥匙串: 文件存储 (keychain_backend = file)");
    return KeychainStore::Files;
  }
  const bool answers = Keychain::secretServiceAnswers();
  if (!answers && backend != "secret_service") {
    Keychain::useStore(KeychainStore::Files);
    platform::NSLog("钥匙串: 文件存储 (会话总线上没有 Secret Service)");
    return KeychainStore::Files;
  }
  // Forced without an answer: the items are not written anywhere else.
  Keychain::useStore(KeychainStore::SecretService);
  platform::NSLog(answers ? "钥匙串: Secret Service (默认集合)"
                          : "钥匙串: Secret Service (keychain_backend = secret_service,但会话总线上没有应答)");
  if (!answers) return KeychainStore::SecretService;
  auto moved = Keychain::moveFileItemsToSecretService();
  // Logged only when the file store held something to move or keep.
  if (moved.moved + moved.kept > 0)
    platform::NSLog("钥匙串文件项移入 Secret Service: " + std::to_string(moved.moved) +
                    " 项, 留在文件中: " + std::to_string(moved.kept) + " 项");
  return KeychainStore::SecretService;
}

}  // namespace kelo
