// `kelo pack DIR -o FILE [--name NAME] [--common DIR] [--settings FILE]`:
// builds a template package archive. The files of the templates' shared folder
// (by default the sibling "common" of DIR) are packed into it too, as the
// server does. With settings holding a "package_signing_key" the package is
// signed as the server signs it.
#include <filesystem>
#include <iostream>

#include "server/PackageWriter.h"
#include "tools/Commands.h"

namespace {

constexpr const char* kUsage = "usage: kelo pack DIR -o FILE [--name NAME] [--common DIR] [--settings FILE]\n";

int runPack(const std::vector<std::string>& args) {
  std::optional<std::string> dir, output, name, common, settingsPath;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if ((arg == "-o" || arg == "--output") && i + 1 < args.size()) {
      output = args[++i];
    } else if (arg == "--name" && i + 1 < args.size()) {
      name = args[++i];
    } else if (arg == "--common" && i + 1 < args.size()) {
      common = args[++i];
    } else if (arg == "--settings" && i + 1 < args.size()) {
      settingsPath = args[++i];
    } else if (!arg.empty() && arg[0] != '-' && !dir) {
      dir = arg;
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (!dir || !output) {
    std::cerr << kUsage;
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
  std::string signingKey;
  if (settingsPath) {
    auto settings = kelo::serverSettingsFromArgs({"--settings", *settingsPath}, "pack");
    if (!settings) return 1;
    signingKey = settings->packageSigningKey;
  }
  if (signingKey.empty()) std::cerr << "kelo pack: no package_signing_key given; the package is not signed\n";
  std::string error;
  std::vector<kelo::PackageEntry> entries;
  if (!kelo::PackageWriter::writeZip(*dir, *name, *output, &error, &entries, shared, signingKey)) {
    std::cerr << "kelo pack: " << error << "\n";
    return 1;
  }
  for (auto& entry : entries) std::cout << entry.name << "\n";
  std::cout << "packed " << entries.size() << " entries into " << *output << "\n";
  return 0;
}

const bool registered =
    kelo::registerCommand("pack", runPack,
                          "pack DIR -o FILE [--name NAME] [--common DIR] [--settings FILE]   build a template package "
                          "archive, signed with the package_signing_key of server.json beside the settings");

}  // namespace
