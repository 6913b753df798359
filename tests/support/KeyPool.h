#pragma once
// Generated key sets shared within one test process. RSA keys and a CA cost
// far more than the cases that use them, so each set is made once and lent to
// one holder at a time: holders alive together get different keys, holders
// one after another reuse them.
#include "server/DevKeys.h"

namespace kelo::test {

// A key set no other living holder has; generated when every one is lent.
const DevKeySet& borrowDevKeys(const void* holder);
// Gives back what holder borrowed (nothing happens when it borrowed nothing).
void returnDevKeys(const void* holder);

}  // namespace kelo::test
