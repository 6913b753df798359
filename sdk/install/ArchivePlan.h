#pragma once
// The first stage of an install: reads a package archive's directory, decides
// for every entry whether and where it is written, and refuses the archive
// when it breaks a limit. Reads the disk, writes nothing.
#include <minizip/unzip.h>

#include <cstdint>
#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "sdk/install/PackageInstaller.h"

namespace kelo::install {

struct PlannedFile {
  std::size_t entry = 0;  // index into ArchivePlan::entries
  std::uint64_t dataStart = 0;  // file offset of its packed data (past the local header)
  std::uint64_t size = 0, packedSize = 0;
  std::uint32_t crc = 0;
  bool deflated = false;  // otherwise stored
  bool dated = false;
  std::time_t modified = 0;
  std::string target;  // below Documents, components joined by '/'
};

struct ArchivePlan {
  std::vector<InstallEntryReport> entries;  // every entry, archive order; written ones say what they will be
  std::vector<PlannedFile> files;           // archive order
  std::vector<std::string> directories;     // from directory entries, parents first
  std::uint64_t totalBytes = 0;
  std::string error;  // set when the archive is refused
  std::size_t failedEntry = SIZE_MAX;  // the entry that broke a rule, when one did
};

// Plans the install of the open archive into the Documents folder `documents`.
ArchivePlan planArchive(unzFile zip, int documents, const InstallLimits& limits);

}  // namespace kelo::install
