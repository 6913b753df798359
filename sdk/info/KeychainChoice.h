#pragma once
// Where one SDK keeps the page stores and the access token: the desktop's
// Secret Service when one answers on the session bus, else files in the app's
// data directory; the setting "keychain_backend" may force either. Each SDK
// context holds its own choice.
//
// Asking the bus, and moving file items into the Secret Service once it is
// picked, wait on D-Bus, so the choice is made on a worker and taken on the
// SDK thread when it is in; from then on reads of the Secret Service are
// served from memory (platform/keychain.h). A keychain wanted while the choice
// is under way takes it first: it makes the choice there when the worker has
// not begun it, else waits for the worker's answer. Thread: the SDK thread.
#include <memory>

#include "platform/keychain.h"
#include "sdk/util/Settings.h"

namespace kelo {

class KeychainChoice {
 public:
  // A choice already made: that store (files unless told otherwise). On the
  // SDK thread: the Secret Service's items start loading.
  explicit KeychainChoice(platform::KeychainStore store = platform::KeychainStore::Files);
  ~KeychainChoice();
  KeychainChoice(const KeychainChoice&) = delete;
  KeychainChoice& operator=(const KeychainChoice&) = delete;

  // Starts choosing the store for these settings ("file" is taken at once).
  // When the choice is taken, one line says which store and why, and one
  // more how many file items moved into the Secret Service, if any.
  void choose(const Settings& settings);

  // The keychain of the store chosen (taking a choice under way first).
  platform::Keychain keychain();
  platform::KeychainStore store() { return keychain().store(); }
  // Whether a choice is still to be taken.
  bool pending() const { return attempt_ != nullptr; }

  struct Attempt;

 private:
  void take(std::shared_ptr<Attempt> attempt);

  platform::KeychainStore store_;
  std::shared_ptr<Attempt> attempt_;
};

}  // namespace kelo
