#pragma once
// Command-line options of the demo and the set-up they drive.
#include <string>

namespace demo {

struct DemoOptions {
  std::string settingsFile;
  std::string tourDir;  // empty: interactive
  std::string dataDir;  // empty: the per-user default (tour: TOURDIR/appdata)
};

bool parseOptions(int argc, char** argv, DemoOptions& options, std::string& error);

// App environment (bundle beside the executable, data directory), log file for
// the tour, settings, trust of the development CA, the GTK backend and the
// sandbox payment clients.
bool prepareApp(const DemoOptions& options, std::string& error);

}  // namespace demo
