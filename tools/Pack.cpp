// `kelo pack DIR -o FILE [--name NAME] [--common DIR]`: builds a template
// package archive. The files of the templates' shared folder (by default the
// sibling "common" of DIR) are packed into it too, as the server does.
#include <filesystem>
#include <iostream>

#include "server/PackageWriter.h"
#include "tools/Commands.h"

namespace {

int runPack(const std::vector<std::string>& args) {
  std::optional<std::string> dir, output, name, common;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if ((arg == "-o" || arg == "--output") && i + 1 < args.size()) {
      output = args[++i];
    } else if (arg == "--name" && i + 1 < args.size()) {
      name = args[++i];
    } else if (arg == "--common" && i + 1 < args.size()) {
      common = args[++i];
    } else if (!arg.empty() && arg[0] != '-' && !dir) {
      dir = arg;
    } else {
      std::cerr << "usage: kelo pack DIR -o FILE [--name NAME] [--common DIR]\n";
      return 2;
    }
  }
  if (!dir || !output) {
    std::cerr << "usage: kelo pack DIR -o FILE [--name NAME] [--common DIR]\n";
    return 2;
  }
  // The package is named after the folder unless --name says otherwise.
  if (!name) {
    std::filesystem::path path = std::filesystem::path(*dir).lexically_normal();
    if (path.filename().empty()) path = path.parent_path();  // "dir/" -> "dir"
    name = std::filesystem::absolute(path).filename().string();
  }
  std::filesystem::path templates = std::filesystem::absolute(*dir).lexically_normal().parent_path();
  if (templates.filename().empty()) templates = templates.parent_path();
  std::string commonDir = common ? *common : (templates / kelo::PackageWriter::kCommonFolder).string();
  std::vector<kelo::GeneratedFile> shared = kelo::PackageWriter::commonFiles(commonDir);
  std::string error;
  std::vector<kelo::PackageEntry> entries;
  if (!kelo::PackageWriter::writeZip(*dir, *name, *output, &error, &entries, shared)) {
    std::cerr << "kelo pack: " << error << "\n";
    return 1;
  }
  for (auto& entry : entries) std::cout << entry.name << "\n";
  std::cout << "packed " << entries.size() << " entries into " << *output << "\n";
  return 0;
}

const bool registered =
    kelo::registerCommand("pack", runPack, "pack DIR -o FILE [--name NAME] [--common DIR]   build a template package archive");

}  // namespace
