// `kelo pack DIR -o FILE [--name NAME] [--version N] [--common DIR] [--settings FILE]`:
// builds a template package archive. The files of the templates' shared folder
// (by default the sibling "common" of DIR) are packed into it too, as the
// server does. With settings the package is the one the server serves for
// them: it carries the pages' config.js (the settings' api_base_url) and, with
// a "package_signing_key", is signed as the server signs it, with its version
// when one is given (a folder named NAME@N gives the name NAME and the version
// N unless told otherwise). Such a package may ship with a game (kelo_bundle).
#include <filesystem>
#include <iostream>

#include "sdk/package/PackageManifest.h"
#include "server/PackageWriter.h"
#include "tools/Commands.h"

namespace {

constexpr const char* kUsage =
    "usage: kelo pack DIR -o FILE [--name NAME] [--version N] [--common DIR] [--settings FILE]\n";

int runPack(const std::vector<std::string>& args) {
  std::optional<std::string> dir, output, name, common, settingsPath, versionText;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if ((arg == "-o" || arg == "--output") && i + 1 < args.size()) {
      output = args[++i];
    } else if (arg == "--name" && i + 1 < args.size()) {
      name = args[++i];
    } else if (arg == "--version" && i + 1 < args.size()) {
      versionText = args[++i];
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
  std::optional<std::uint64_t> version;
  if (versionText && !(version = kelo::PackageManifest::parseVersion(*versionText))) {
    std::cerr << "kelo pack: --version takes a number of 1 to 18 digits without leading zeros\n";
    return 2;
  }
  // The package is named after the folder (NAME or NAME@VERSION) unless --name says otherwise.
  std::filesystem::path path = std::filesystem::path(*dir).lexically_normal();
  if (path.filename().empty()) path = path.parent_path();  // "dir/" -> "dir"
  const std::string folderName = std::filesystem::absolute(path).filename().string();
  const auto versioned = kelo::PackageWriter::versionedFolderName(folderName);
  if (!name) name = versioned ? versioned->first : folderName;
  if (!version && versioned && versioned->first == *name) version = versioned->second;
  std::filesystem::path templates = std::filesystem::absolute(*dir).lexically_normal().parent_path();
  if (templates.filename().empty()) templates = templates.parent_path();
  std::string commonDir = common ? *common : (templates / kelo::PackageWriter::kCommonFolder).string();
  std::vector<kelo::GeneratedFile> shared = kelo::PackageWriter::commonFiles(commonDir);
  std::string signingKey;
  if (settingsPath) {
    auto settings = kelo::serverSettingsFromArgs({"--settings", *settingsPath}, "pack");
    if (!settings) return 1;
    signingKey = settings->packageSigningKey;
    // The pages' config.js, as the server serves them for these settings.
    auto game = kelo::settingsFromArgs({"--settings", *settingsPath}, "pack");
    if (!game) return 1;
    shared.push_back(kelo::PackageWriter::configScript(game->apiBaseUrl));
  }
  if (signingKey.empty() && version) {
    std::cerr << "kelo pack: a version is carried by the signature; give settings with a package_signing_key\n";
    return 2;
  }
  if (signingKey.empty()) std::cerr << "kelo pack: no package_signing_key given; the package is not signed\n";
  std::string error;
  std::vector<kelo::PackageEntry> entries;
  if (!kelo::PackageWriter::writeZip(*dir, *name, *output, &error, &entries, shared, signingKey, version)) {
    std::cerr << "kelo pack: " << error << "\n";
    return 1;
  }
  for (auto& entry : entries) std::cout << entry.name << "\n";
  std::cout << "packed " << entries.size() << " entries into " << *output
            << (version ? " as version " + std::to_string(*version) : std::string()) << "\n";
  return 0;
}

const bool registered =
    kelo::registerCommand("pack", runPack,
                          "pack DIR -o FILE [--name NAME] [--version N] [--common DIR] [--settings FILE]   build a template package "
                          "archive, signed with the package_signing_key of server.json beside the settings");

}  // namespace
