#pragma once
// Unpacks a template package archive into the Documents directory.
//
// Entries are taken in archive order. Every path is built below Documents one
// component at a time without following symbolic links, and every file is
// written to a temporary name in its own directory and renamed into place when
// it is complete, so an entry that fails leaves the file it would have replaced
// untouched.
#include <string>
#include <vector>

namespace kelo {

struct InstallEntryReport {
  enum class Outcome { Written, Skipped };
  std::string name;  // as stored in the archive
  Outcome outcome = Outcome::Skipped;
  std::string reason;  // why it was skipped; what was written ("file", "directory")
  bool written() const { return outcome == Outcome::Written; }
};

struct InstallReport {
  bool archiveOpened = false;  // false: not a zip archive, nothing was touched
  std::string error;           // why the archive could not be read (when not opened, or stopped)
  std::string refusal;         // why the package was not trusted; nothing was touched
  std::vector<InstallEntryReport> entries;
  std::size_t writtenCount() const;
};

class PackageInstaller {
 public:
  // Unpacks archivePath into documentsDir (which must exist).
  static InstallReport install(const std::string& archivePath, const std::string& documentsDir);
  // Whether the file is a zip archive minizip can read (its central directory opens).
  static bool isArchive(const std::string& archivePath);
  // Writes data to path atomically: a temporary file in the same directory,
  // flushed to disk and renamed over path. False (and nothing changed) on failure.
  static bool writeFileAtomically(const std::string& path, const std::string& data, std::string* error = nullptr);
};

}  // namespace kelo
