// `kelo pack DIR -o FILE [--name NAME]`: builds a template package archive.
#include <filesystem>
#include <iostream>

#include "server/PackageWriter.h"
#include "tools/Commands.h"

namespace {

int runPack(const std::vector<std::string>& args) {
  std::optional<std::string> dir, output, name;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if ((arg == "-o" || arg == "--output") && i + 1 < args.size()) {
      output = args[++i];
    } else if (arg == "--name" && i + 1 < args.size()) {
      name = args[++i];
    } else if (!arg.empty() && arg[0] != '-' && !dir) {
      dir = arg;
    } else {
      std::cerr << "usage: kelo pack DIR -o FILE [--name NAME]\n";
      return 2;
    }
  }
  if (!dir || !output) {
    std::cerr << "usage: kelo pack DIR -o FILE [--name NAME]\n";
    return 2;
  }
  // The package is named after the folder unless --name says otherwise.
  if (!name) {
    std::filesystem::path path = std::filesystem::path(*dir).lexically_normal();
    if (path.filename().empty()) path = path.parent_path();  // "dir/" -> "dir"
    name = std::filesystem::absolute(path).filename().string();
  }
  std::string error;
  std::vector<kelo::PackageEntry> entries;
  if (!kelo::PackageWriter::writeZip(*dir, *name, *output, &error, &entries)) {
    std::cerr << "kelo pack: " << error << "\n";
    return 1;
  }
  for (auto& entry : entries) std::cout << entry.name << "\n";
  std::cout << "packed " << entries.size() << " entries into " << *output << "\n";
  return 0;
}

const bool registered =
    kelo::registerCommand("pack", runPack, "pack DIR -o FILE [--name NAME]   build a template package archive");

}  // namespace
