// kelo install FILE --documents DIR [--settings FILE]: unpacks a package
// archive with the SDK's own install code and tells, entry by entry, what was
// written and what was skipped and why. With settings, their limits apply and
// their "package_public_key" checks the package as the SDK does: its signature,
// and its version against the highest one installed into DIR before. An
// install that fails or is refused writes nothing and exits 1.
#include <filesystem>
#include <iostream>
#include <string>

#include "sdk/install/InstallSettings.h"
#include "sdk/install/PackageInstaller.h"
#include "tools/Commands.h"

namespace {

// Entry names come from the archive: control bytes are shown escaped so that
// a name cannot rewrite the terminal or forge a line.
std::string printable(const std::string& text) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int runInstall(const std::vector<std::string>& args) {
  std::string archive;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--documents" || args[i] == "--settings") {
      ++i;
      continue;
    }
    if (args[i].rfind("--", 0) == 0) continue;
    if (!archive.empty()) {
      std::cerr << "kelo install: more than one archive given\n";
      return 2;
    }
    archive = args[i];
  }
  auto documents = kelo::optionValue(args, "--documents");
  if (archive.empty() || !documents || documents->empty()) {
    std::cerr << "usage: kelo install FILE --documents DIR [--settings FILE]\n";
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(*documents, ec);
  if (!std::filesystem::is_directory(*documents)) {
    std::cerr << "kelo install: " << *documents << " is not a directory\n";
    return 1;
  }

  kelo::Settings settings;
  if (auto file = kelo::optionValue(args, "--settings")) {
    kelo::Result<kelo::Settings> loaded = kelo::loadSettingsFile(*file);
    if (!loaded) {
      std::cerr << "kelo install: " << loaded.reason() << "\n";
      return 2;
    }
    settings = std::move(loaded).value();
  }
  const kelo::InstallOptions options = kelo::installOptionsFrom(settings);
  if (options.packagePublicKey.empty())
    std::cerr << "kelo install: no package_public_key in the settings; the package's signature is not checked\n";
  kelo::InstallReport report = kelo::PackageInstaller::install(archive, *documents, options);
  if (!report.refusal.empty()) {
    std::cerr << "kelo install: " << printable(archive) << " refused: " << printable(report.refusal)
              << "; nothing installed\n";
    return 1;
  }
  if (!report.archiveOpened || (!report.installed() && report.writtenCount() == 0)) {
    std::cerr << "kelo install: " << printable(archive) << ": " << printable(report.error) << "; nothing installed\n";
    return 1;
  }
  for (const auto& entry : report.entries) {
    if (entry.written())
      std::cout << "written " << printable(entry.name) << " (" << entry.reason << ")\n";
    else
      std::cout << "skipped " << printable(entry.name) << ": " << entry.reason << "\n";
  }
  std::cout.flush();
  if (!report.error.empty()) {
    std::cerr << "kelo install: " << printable(report.error) << "\n";
    return 1;
  }
  return std::cout ? 0 : 1;
}

const bool registered = kelo::registerCommand("install", runInstall,
                                              "install FILE --documents DIR [--settings FILE]  unpack a package archive, "
                                              "one line per entry");

}  // namespace
