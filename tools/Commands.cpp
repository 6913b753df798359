/*
 * Keeps the table of subcommands and turns a command's argument words into option values and
 * loaded settings. Static initialisers fill the table through registerCommand before main reads it
 * through commands(). Both settings loaders find a path with optionValue, load that file, and
 * report a failure on stderr under the command's name before returning nullopt, which leaves the
 * exit status to the caller.
 */
#include "tools/Commands.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <stdexcept>

namespace kelo {

namespace {
// The map is built on the first call, so registrations from other source files work in whatever
// order their static initialisers run.
std::map<std::string, Command>& registry() {
  static std::map<std::string, Command> commands;
  return commands;
}
}  // namespace

bool registerCommand(const std::string& name, CommandFunction run, const std::string& help) {
  if (!registry().emplace(name, Command{std::move(run), help}).second) {
    std::fprintf(stderr, "kelo: command %s registered twice\n", name.c_str());
    std::abort();
  }
  return true;
}

const std::map<std::string, Command>& commands() { return registry(); }

// The first match decides. For "--port", the word "--port=80" gives "80" (substr from 7) and
// "--port=" gives an empty string, not nullopt; a final bare "--port" gives nullopt.
std::optional<std::string> optionValue(const std::vector<std::string>& args, const std::string& option) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == option) {
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
    if (args[i].rfind(option + "=", 0) == 0) return args[i].substr(option.size() + 1);
  }
  return std::nullopt;
}

std::string readStdin() {
  std::string data;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) data.append(buf, n);
  return data;
}

std::optional<ServerSettings> serverSettingsFromArgs(const std::vector<std::string>& args,
                                                     const std::string& command) {
  auto path = optionValue(args, "--server-settings");
  if (!path) {
    auto settingsPath = optionValue(args, "--settings");
    if (!settingsPath) {
      std::cerr << "kelo " << command << ": --settings FILE or --server-settings FILE is required\n";
      return std::nullopt;
    }
    // Here --settings only locates the server's file; the game settings themselves are not loaded.
    path = serverSettingsPathFor(*settingsPath);
  }
  Result<ServerSettings> loaded = loadServerSettingsFile(*path);
  if (!loaded) {
    std::cerr << "kelo " << command << ": " << loaded.reason() << "\n";
    return std::nullopt;
  }
  return std::move(loaded).value();
}

std::optional<Settings> settingsFromArgs(const std::vector<std::string>& args, const std::string& command) {
  auto path = optionValue(args, "--settings");
  if (!path) {
    std::cerr << "kelo " << command << ": --settings FILE is required\n";
    return std::nullopt;
  }
  Result<Settings> loaded = loadSettingsFile(*path);
  if (!loaded) {
    std::cerr << "kelo " << command << ": " << loaded.reason() << "\n";
    return std::nullopt;
  }
  return std::move(loaded).value();
}

}  // namespace kelo
