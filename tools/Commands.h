#pragma once
// The `kelo` tool's subcommands. Each command lives in its own file and
// registers itself with a static initialiser:
//
//   namespace {
//   int runServe(const std::vector<std::string>& args) { ... return 0; }
//   const bool registered = kelo::registerCommand("serve", runServe, "serve --settings FILE   run the dev server");
//   }
//
// `args` holds the words after the command name. The return value is the exit status.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sdk/util/Settings.h"
#include "server/ServerSettings.h"

namespace kelo {

using CommandFunction = std::function<int(const std::vector<std::string>& args)>;

struct Command {
  CommandFunction run;
  std::string help;  // one line: usage and what it does
};

// Adds a command; returns true so that it can initialise a static. A second
// registration under the same name is a programming error and aborts.
bool registerCommand(const std::string& name, CommandFunction run, const std::string& help);

// Every registered command by name.
const std::map<std::string, Command>& commands();

// Small helpers for commands.
// The value after `option` ("--settings FILE" or "--settings=FILE"); nothing when absent.
std::optional<std::string> optionValue(const std::vector<std::string>& args, const std::string& option);
// All of standard input, bytes as they come.
std::string readStdin();
// Loads the settings named by --settings; prints a one-line error on stderr and
// returns nothing when the option is missing or the file is bad.
std::optional<Settings> settingsFromArgs(const std::vector<std::string>& args, const std::string& command);
// Loads the server's own settings: --server-settings FILE, else server.json
// beside the --settings file; prints a one-line error on stderr and returns
// nothing when they cannot be read.
std::optional<ServerSettings> serverSettingsFromArgs(const std::vector<std::string>& args, const std::string& command);
// Makes a random console password: its hash goes into the server settings
// file ("console_password_hash"), the password into "console-password" beside
// it (mode 0600). Returns that file's path; throws std::runtime_error.
std::string makeConsolePassword(const std::string& serverSettingsPath);

}  // namespace kelo
