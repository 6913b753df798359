#pragma once
// The page stores' items in the file store, where an SDK that chose files (as
// every SDK does without a session bus) keeps them.
#include <memory>

#include "sdk/info/CHKeychain.h"
#include "sdk/info/KeychainChoice.h"

namespace kelo::test {

inline CHKeychain fileStores() { return CHKeychain(std::make_shared<KeychainChoice>()); }

}  // namespace kelo::test
