#pragma once
// Command-line options of the demo and the set-up they drive.
#include <string>

namespace demo {

struct DemoOptions {
  std::string settingsFile;
  std::string dataDir;  // empty: the per-user default
};

bool parseOptions(int argc, char** argv, DemoOptions& options, std::string& error);

// App environment (bundle beside the executable, data directory), settings (with
// them the SDK trusts the development CA and uses the sandbox payment clients)
// and the GTK backend.
bool prepareApp(const DemoOptions& options, std::string& error);

}  // namespace demo
