#pragma once
// One call that brings the SDK's process-wide state back to a fresh start, for
// tests that run many cases in one process. Internal: games never call it.
namespace kelo {

// A fresh environment (no settings, no payment clients, the backend's
// transport), a fresh facade and report manager on it, no package answers or
// built info payloads remembered; on the platform side no backend (and the
// default transport), no extra CA, no alerts shown, the application's windows,
// screen and openURL handler and the user defaults in memory forgotten, the
// file keychain store. Call it before a backend is installed.
void resetSdkStateForTests();

}  // namespace kelo
