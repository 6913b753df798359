#pragma once
// A fresh SDK for each test case run in one process.
namespace kelo {

// A fresh context in use (no settings, no payment clients, the backend's
// transport, a fresh facade and report manager, no package answers or built
// info payloads remembered); on the platform side no backend (and the default
// transport), no extra CA, no alerts shown, the application's windows, screen
// and openURL handler and the user defaults in memory forgotten, the file
// keychain store. Call it before a backend is installed.
void resetSdkStateForTests();

}  // namespace kelo
