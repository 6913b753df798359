// kelo console-password: the operator secret of the server's console.
//   --hash                          reads a password (the first line of standard
//                                   input) and prints its hash for "console_password_hash"
//   --settings FILE [--server-settings FILE]
//                                   makes a fresh random password, puts its hash in
//                                   server.json and the password in console-password
//                                   beside it (mode 0600), and prints where it is
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "server/ConsoleAuth.h"
#include "server/ServerCrypto.h"
#include "tools/Commands.h"

namespace kelo {

namespace {

// Replaces `path` with `text` (mode 0600) through a file beside it, so a
// failure leaves the old file whole.
void replaceFile(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".new";
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + temporary);
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    throw std::runtime_error("cannot write " + path);
  }
}

}  // namespace

std::string makeConsolePassword(const std::string& serverSettingsPath) {
  std::ifstream in(serverSettingsPath, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  auto doc = nlohmann::ordered_json::parse(buffer.str(), nullptr, false);
  if (!in || !doc.is_object()) throw std::runtime_error(serverSettingsPath + " cannot be read as a JSON object");
  const std::string password = servercrypto::randomHex(12);
  const std::string passwordPath =
      (std::filesystem::path(serverSettingsPath).parent_path() / "console-password").string();
  replaceFile(passwordPath, password + "\n");
  doc["console_password_hash"] = console::hashSecret(password);
  replaceFile(serverSettingsPath, doc.dump(2) + "\n");
  return passwordPath;
}

namespace {

int usage() {
  std::cerr << "usage: kelo console-password --hash < PASSWORD\n"
               "       kelo console-password --settings FILE [--server-settings FILE]\n";
  return 2;
}

int runConsolePassword(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "--hash") {
    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.size() < 8) {
      std::cerr << "kelo console-password: the password must be at least 8 characters\n";
      return 2;
    }
    std::cout << console::hashSecret(password) << "\n";
    return 0;
  }
  if (!optionValue(args, "--settings") && !optionValue(args, "--server-settings")) return usage();
  auto serverSettings = serverSettingsFromArgs(args, "console-password");
  if (!serverSettings) return 2;
  try {
    std::cout << "console password written to " << makeConsolePassword(serverSettings->path) << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "kelo console-password: " << e.what() << "\n";
    return 1;
  }
}

const bool registered = registerCommand(
    "console-password", runConsolePassword,
    "console-password --hash | --settings FILE   hash a console password, or make one for server.json");

}  // namespace
}  // namespace kelo
