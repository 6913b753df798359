#pragma once
// The second stage of an install: unpacks every planned file into the work
// folder, on several threads that each read the archive through their own
// minizip reader. Each thread holds one reader, one inflate state and two
// fixed buffers, so memory does not grow with the archive.
#include <string>

#include "sdk/host/ArchivePlan.h"
#include "sdk/host/PackageInstaller.h"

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
