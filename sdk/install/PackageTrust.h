#pragma once
// Whether template packages may be installed and opened under a package
// public key (Base64 Ed25519) that the caller hands in. Without a key every
// package is taken as it comes.
#include <cstdint>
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
  // PACKAGE.zip) must not be unpacked, or nothing. `version` receives the
  // signed version of a package that may be unpacked (nothing: unversioned).
  static std::optional<std::string> refusalForArchive(const std::string& archivePath, const std::string& publicKey,
                                                      std::optional<std::uint64_t>* version = nullptr);
  // Asked before a page of Documents/PACKAGE opens. The files are checked the
  // first time in a run (and again after each install); later answers come
  // from memory. With a key, a page outside every package folder is refused;
  // without one, that packages go unchecked is logged once per run.
  static InstalledPackageCheck checkInstalled(const std::string& package, const std::string& publicKey);
  // Forgets every answer and the log line given (the test reset).
  static void forget();
};

}  // namespace kelo
