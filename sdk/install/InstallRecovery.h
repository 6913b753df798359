#pragma once
// Start-up recovery of package installs. An install that a crash interrupted
// left its work folder in Documents: with a journal it is finished (the new
// package), without one it is thrown away (the old package). Temporary files
// left beside Documents' own files go too. The SDK runs this when it starts,
// `kelo install` before every install.
#include <string>
#include <vector>

namespace kelo {

struct RecoveryReport {
  enum class Outcome { NothingToDo, Finished, RolledBack };
  Outcome outcome = Outcome::NothingToDo;
  std::size_t temporaryFilesRemoved = 0;
  std::vector<std::string> problems;  // files and folders that could not be put in place
};

RecoveryReport recoverPackageInstall(const std::string& documentsDir);

namespace install {
// The same, for a caller that already holds the Documents lock.
RecoveryReport recoverLocked(int documents);
}  // namespace install

}  // namespace kelo
