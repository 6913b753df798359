#pragma once
// Unpacks a template package archive into the Documents directory, whole or
// not at all.
//
// An install runs in three stages under a lock on Documents:
//  1. Check. The archive check of the options (if any) and the limits run on
//     the archive's directory before anything is written: too many entries,
//     too many bytes unpacked, a compression ratio past the cap, entries whose
//     data overlap (many names for one stream), unknown methods, encryption.
//  2. Stage. Every file entry is unpacked into a work folder in Documents, on
//     several threads (each with its own window on the archive), checked
//     against what the archive claims: exactly the declared size, a stream that
//     ends where its data ends, the declared CRC. Any failure (a write error, a
//     full disk, a damaged entry) removes the work folder and ends the install:
//     Documents is as it was.
//  3. Commit. A journal naming every staged file and its target is written,
//     Documents is flushed once, and the staged files are renamed into place.
//     A kill at any moment leaves either no journal (the next start throws the
//     work folder away: the old package) or a journal (the next start finishes
//     the renames: the new package); see InstallRecovery.h.
//
// Entries that would land outside Documents, go through or replace a symbolic
// link, or are links themselves are skipped and reported; the rest installs.
// Files of the old package that the archive does not name stay.
//
// With a package key in the options, an archive named PACKAGE.zip installs
// only when its signed manifest covers exactly its entries (before anything is
// written), and only when its signed version is not below the highest version
// of PACKAGE installed before into the same Documents (an unversioned package
// is refused once a versioned one was installed). The highest version is kept
// with the install (PackageVersions.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/util/Outcome.h"

namespace kelo {

class PackageTrust;

// Safe defaults; the SDK takes them from the settings "install_max_bytes",
// "install_max_entries" and "install_max_ratio".
struct InstallLimits {
  std::uint64_t maxBytes = 200ull * 1024 * 1024;  // unpacked bytes of all entries together
  std::uint64_t maxEntries = 20000;               // entries in the archive's directory, skipped ones included
  double maxRatio = 100;                          // unpacked / packed bytes of one entry...
  std::uint64_t ratioFreeBytes = 1024 * 1024;     // ...when it unpacks to more than this
};

struct InstallOptions {
  InstallLimits limits;
  // Base64 Ed25519 public key that signs the packages; empty: archives are
  // taken as they come, unsigned, and no version is checked or kept.
  std::string packagePublicKey;
  // What the SDK remembers of checked packages: told what an install brings,
  // to check it again before its pages open. Null: nothing remembered.
  std::shared_ptr<PackageTrust> trust;
  // Threads that unpack; 0 picks one per core.
  unsigned threads = 0;
  // Called after every step that changes the disk (tests stop the install there).
  std::function<void()> afterStep;
};

struct InstallEntryReport {
  enum class Outcome { Written, Skipped };
  std::string name;  // as stored in the archive
  Outcome outcome = Outcome::Skipped;
  std::string reason;  // why it was skipped; what was written ("file", "directory")
  bool written() const { return outcome == Outcome::Written; }
};

struct InstallReport {
  bool archiveOpened = false;  // false: not a zip archive, nothing was touched
  // Why nothing was installed (refused, or failed while unpacking). Empty when
  // the package was installed.
  std::string error;
  std::string refusal;  // why the package was not trusted (signature, version); nothing was touched
  bool olderVersion = false;  // the refusal: older than (or unversioned after) a version installed before
  std::vector<InstallEntryReport> entries;  // archive order; none written when error is set
  bool installed() const { return archiveOpened && error.empty(); }
  std::size_t writtenCount() const;
};

class PackageInstaller {
 public:
  // Unpacks archivePath into documentsDir (which must exist). Finishes or
  // throws away an install that a crash interrupted first.
  static InstallReport install(const std::string& archivePath, const std::string& documentsDir,
                               const InstallOptions& options = {});
  // Whether the file is a zip archive minizip can read (its central directory opens).
  static bool isArchive(const std::string& archivePath);
  // Writes data to path atomically: a temporary file in the same directory,
  // flushed to disk and renamed over path. On failure nothing is changed.
  static Outcome writeFileAtomically(const std::string& path, const std::string& data);
};

}  // namespace kelo
