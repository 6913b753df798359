// kelo init-dev DIR: settings files with fresh keys for development: the
// game's settings.json and the server's own server.json.
#include <iostream>

#include "server/DevKeys.h"
#include "tools/Commands.h"

namespace {

int runInitDev(const std::vector<std::string>& args) {
  // A leading '-' is refused so that a mistyped option does not become a directory name.
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    std::cerr << "usage: kelo init-dev DIR\n";
    return 2;
  }
  try {
    const std::string path = kelo::DevKeys::writeDevSettings(args[0], kelo::DevKeys::generate());
    std::cout << "wrote " << path << "\n";
    std::cout << "wrote " << kelo::serverSettingsPathFor(path) << "\n";
    // This has to follow writeDevSettings: makeConsolePassword reads the existing server settings,
    // adds the hash and throws if they are not a JSON object. If it throws, the settings files
    // already written stay and the exit status is 1.
    std::cout << "wrote " << kelo::makeConsolePassword(kelo::serverSettingsPathFor(path))
              << " (the password of the server's console, /console)\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "kelo init-dev: " << e.what() << "\n";
    return 1;
  }
}

const bool registered = kelo::registerCommand(
    "init-dev", runInitDev, "init-dev DIR                      create DIR/settings.json and DIR/server.json with fresh development keys");

}  // namespace
