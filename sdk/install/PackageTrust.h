#pragma once
// Whether template packages may be installed and opened under a package
// public key (Base64 Ed25519) that the caller hands in. Without a key every
// package is taken as it comes.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "sdk/util/Outcome.h"

namespace kelo {

enum class InstalledPackageCheck {
  Intact,     // open its pages
  Reinstall,  // its files changed since it was signed: remove it and download it again
  Refuse,     // changed again after a reinstall in this run: open nothing of it
};

// What one SDK remembers of the packages it checked. Installs run on a worker
// while pages open on the SDK thread: every use of the state holds the lock.
class PackageTrust {
 public:
  // Asked by the installer before it writes anything: ok when the archive
  // (named PACKAGE.zip) may be unpacked, else the refusal saying why.
  // `version` receives the signed version of a package that may be unpacked
  // (nothing: unversioned). What an install brings is checked again (by
  // `trust`, when given) before its pages open.
  static Outcome checkArchive(const std::string& archivePath, const std::string& publicKey,
                             std::optional<std::uint64_t>* version = nullptr, PackageTrust* trust = nullptr);
  // Asked before a page of Documents/PACKAGE opens. The files are checked the
  // first time in a run (and again after each install); later answers come
  // from memory. With a key, a page outside every package folder is refused;
  // without one, that packages go unchecked is logged once per run.
  InstalledPackageCheck checkInstalled(const std::string& package, const std::string& publicKey);

 private:
  struct PackageState {
    bool checked = false;
    bool intact = false;
    int failures = 0;
  };
  // The key, or nothing after logging once per run that packages go unchecked.
  const std::string* keyOrNotice(const std::string& key);

  std::mutex mutex_;
  // By package folder path: tests (and games) may change the data directory.
  std::map<std::string, PackageState> packages_;
  bool loggedUnchecked_ = false;
};

}  // namespace kelo
