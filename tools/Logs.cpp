// `kelo logs --settings FILE` (the server settings beside it): the log records stored by the development
// server, one JSON object per line, oldest first.
#include <iostream>

#include "sdk/util/JsonText.h"
#include "server/DevServer.h"
#include "server/LogStore.h"
#include "tools/Commands.h"

namespace {

int runLogs(const std::vector<std::string>& args) {
  auto settings = kelo::serverSettingsFromArgs(args, "logs");
  if (!settings) return 2;
  kelo::DevServerOptions options;
  std::string error;
  if (!kelo::readServerOptions(settings->path, options, &error)) {
    std::cerr << "kelo logs: " << error << "\n";
    return 2;
  }
  if (!settings->dataDir && options.databaseUrl.empty()) {
    std::cerr << "kelo logs: the server settings have neither data_dir nor database_url\n";
    return 1;
  }
  std::vector<nlohmann::json> rows;
  try {
    rows = kelo::readStoredLogs(options.databaseUrl, settings->dataDir.value_or(""));
  } catch (const std::exception& e) {
    std::cerr << "kelo logs: " << e.what() << "\n";
    return 1;
  }
  for (auto& row : rows) std::cout << kelo::jsonText(row) << "\n";
  std::cout.flush();
  return 0;
}

const bool registered =
    kelo::registerCommand("logs", runLogs, "logs --settings FILE [--server-settings FILE]   print the stored log records as JSON lines");

}  // namespace
