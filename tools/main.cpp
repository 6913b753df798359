// `kelo COMMAND ...`: the development tool. Commands register themselves (tools/Commands.h).
#include <iostream>
#include <string>
#include <vector>

#include "tools/Commands.h"

namespace {

// The map is ordered by name, so the help lines come out sorted by command name.
void usage(std::ostream& out) {
  out << "usage: kelo COMMAND [ARGS]\n\ncommands:\n";
  for (const auto& [name, command] : kelo::commands()) out << "  " << command.help << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    usage(std::cerr);
    return 2;
  }
  const std::string name = argv[1];
  // Requested help goes to stdout with status 0, while the usage shown after a mistake goes to
  // stderr with status 2.
  if (name == "help" || name == "--help" || name == "-h") {
    usage(std::cout);
    return 0;
  }
  const auto& all = kelo::commands();
  auto it = all.find(name);
  if (it == all.end()) {
    std::cerr << "kelo: unknown command \"" << name << "\"\n";
    usage(std::cerr);
    return 2;
  }
  // argc is at least 2 here, so the range is valid and is empty for a bare "kelo logs".
  std::vector<std::string> args(argv + 2, argv + argc);
  try {
    return it->second.run(args);
  } catch (const std::exception& e) {
    std::cerr << "kelo " << name << ": " << e.what() << "\n";
    return 1;
  }
}
