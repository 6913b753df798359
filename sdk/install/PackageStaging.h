#pragma once
// The second stage of an install: unpacks every planned file into the work
// folder, on several threads (one per core, 16 at most) sharing one
// descriptor of the archive. Each thread takes runs of consecutive files,
// reads their packed data with one positioned read into a 256 KB window,
// inflates an entry of up to 512 KB in one call (libdeflate) and streams a
// larger one through zlib in 128 KB pieces: under 1 MB a thread, whatever the
// archive holds.
#include <string>

#include "sdk/install/ArchivePlan.h"
#include "sdk/install/PackageInstaller.h"

namespace kelo::install {

// The name of planned file `index` in the work folder.
std::string stagedName(std::size_t index);

struct StagingOutcome {
  std::string error;  // empty when every file was staged; otherwise what went wrong with failedEntry
  std::size_t failedEntry = 0;  // index into plan.entries when error is set
};

// Unpacks plan.files into the folder `stage`, each checked against the size
// and CRC the archive declares, dated, and closed. Stops at the first failure.
StagingOutcome stageFiles(const std::string& archivePath, int stage, const ArchivePlan& plan,
                          const InstallOptions& options);

}  // namespace kelo::install
