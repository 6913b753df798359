// `kelo logs --settings FILE`: the log records stored by the development
// server, one JSON object per line, oldest first.
#include <iostream>

#include "sdk/util/JsonText.h"
#include "server/LogStore.h"
#include "tools/Commands.h"

namespace {

int runLogs(const std::vector<std::string>& args) {
  auto settings = kelo::settingsFromArgs(args, "logs");
  if (!settings) return 2;
  if (!settings->dataDir) {
    std::cerr << "kelo logs: the settings have no data_dir\n";
    return 1;
  }
  for (auto& row : kelo::readStoredLogs(*settings->dataDir)) std::cout << kelo::jsonText(row) << "\n";
  std::cout.flush();
  return 0;
}

const bool registered =
    kelo::registerCommand("logs", runLogs, "logs --settings FILE   print the stored log records as JSON lines");

}  // namespace
