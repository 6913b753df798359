/*
 * Brings Documents back to a settled state after an interrupted install. recoverPackageInstall
 * opens the folder and takes the lock; recoverLocked then clears temporary files and decides by
 * the journal whether the staged files are moved into place or thrown away. Either way it ends by
 * removing the work folder, which the next install has to create afresh.
 */
#include "sdk/install/InstallRecovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "sdk/install/InstallFiles.h"
#include "sdk/install/InstallJournal.h"

namespace kelo {
namespace install {
namespace {

// Temporary files of atomic writes into Documents (the downloaded archive)
// that a crash left behind.
std::size_t removeTemporaryFiles(int documents) {
  // A duplicate, because closedir closes the descriptor it was given and `documents` is still
  // needed.
  Fd fd(::dup(documents));
  if (!fd.valid()) return 0;
  DIR* dir = ::fdopendir(fd.release());
  if (!dir) return 0;
  ::rewinddir(dir);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir))
    if (std::strncmp(e->d_name, kTemporaryPrefix, std::strlen(kTemporaryPrefix)) == 0) names.emplace_back(e->d_name);
  ::closedir(dir);
  for (const auto& name : names) ::unlinkat(documents, name.c_str(), 0);
  return names.size();
}

}  // namespace

RecoveryReport recoverLocked(int documents) {
  RecoveryReport report;
  report.temporaryFilesRemoved = removeTemporaryFiles(documents);
  Fd work(::openat(documents, kWorkFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!work.valid()) {
    if (errno != ENOENT) {
      removeTree(documents, kWorkFolder);  // a link or a file in its place
      report.outcome = RecoveryReport::Outcome::RolledBack;
    }
    return report;
  }
  Journal journal;
  // Falling back to removal leaves the old files whole, because runPlan starts replacing them only
  // after the staged files and the journal are flushed.
  if (readJournal(work.get(), journal) && stagedFilesIntact(work.get(), journal)) {
    // The journal stays until after the flush below, so a crash before that lets the next start
    // repeat the moves.
    std::vector<CommitProblem> problems;
    commitJournal(documents, work.get(), journal, problems);
    for (const auto& p : problems)
      report.problems.push_back((p.file < journal.files.size() ? journal.files[p.file].target + ": " : "") + p.what);
    ::syncfs(documents);
    report.outcome = RecoveryReport::Outcome::Finished;
  } else {
    report.outcome = RecoveryReport::Outcome::RolledBack;
  }
  work.reset();
  removeTree(documents, kWorkFolder);
  return report;
}

}  // namespace install

RecoveryReport recoverPackageInstall(const std::string& documentsDir) {
  install::Fd documents(::open(documentsDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!documents.valid()) return {};
  install::DocumentsLock lock(documents.get());
  return install::recoverLocked(documents.get());
}

}  // namespace kelo
