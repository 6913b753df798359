#pragma once
// Which thread the SDK runs on: the first thread that sets it up claims it;
// public calls check that they come from it.
#include <string>

namespace kelo {

// The calling thread becomes the SDK thread unless one is already set.
void claimSdkThread();
// True on the SDK thread (or before any thread claimed it); otherwise logs
// an error line naming `call` and returns false.
bool checkSdkThread(const char* call);

}  // namespace kelo
