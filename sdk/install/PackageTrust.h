#pragma once
// Whether template packages may be installed and opened, under the settings'
// "package_public_key". Without a key every package is taken as it comes (and
// that is logged once per run).
#include <optional>
#include <string>

namespace kelo {

enum class InstalledPackageCheck {
  Intact,     // open its pages
  Reinstall,  // its files changed since it was signed: remove it and download it again
  Refuse,     // changed again after a reinstall in this run: open nothing of it
};

class PackageTrust {
 public:
  // Asked by the installer before it writes anything: why the archive (named
  // PACKAGE.zip) must not be unpacked, or nothing.
  static std::optional<std::string> refusalForArchive(const std::string& archivePath);
  // Asked before a page of Documents/PACKAGE opens. The files are checked the
  // first time in a run (and again after each install); later answers come
  // from memory. With a key, a page outside every package folder is refused.
  static InstalledPackageCheck checkInstalled(const std::string& package);
  // Forgets every answer and the log line given (the test reset).
  static void forget();
};

}  // namespace kelo
