/*
 * Builds a fresh service set in which the info cache and the CHKeychain objects from stores()
 * share one KeychainChoice.
 */
#include "sdk/bridge/PageServices.h"

#include "sdk/info/CHKeychain.h"
#include "sdk/info/KeychainChoice.h"

namespace kelo {

PageServices PageServices::fresh() {
  auto keychain = std::make_shared<KeychainChoice>();
  return {std::make_shared<SdkEnvironment>(), keychain, std::make_shared<PackageTrust>(),
          std::make_shared<infopayload::InfoCache>(keychain)};
}

CHKeychain PageServices::stores() const { return CHKeychain(keychain); }

}  // namespace kelo
