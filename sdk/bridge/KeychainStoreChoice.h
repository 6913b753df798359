#pragma once
// Where the page stores and the access token are kept for this run: the
// desktop's Secret Service when one answers on the session bus, else files in
// the app's data directory; the setting "keychain_backend" may force either.
#include "platform/keychain.h"
#include "sdk/util/Settings.h"

namespace kelo {

class KeychainStoreChoice {
 public:
  // Picks the store, logs one line saying which and why, and moves items left
  // in the file store into the Secret Service when that is the one picked.
  static platform::KeychainStore apply(const Settings& settings);
};

}  // namespace kelo
