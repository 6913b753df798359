// The app's data folder: named after the bundle, moved once from where an
// older build kept it.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/app_environment.h"
#include "platform/log.h"

namespace platform {

namespace {

constexpr std::size_t kMaxFolderName = 255;

bool isPlainFolderName(const std::string& name) {
  if (name.empty() || name.size() > kMaxFolderName || name == "." || name == "..") return false;
  for (char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// rename() that never replaces what is at `to` (another process may make it
// between the check and the move).
bool renameNoReplace(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1u /* RENAME_NOREPLACE */) == 0)
    return true;
  if (errno != ENOSYS && errno != EINVAL) return false;
#endif
  // No atomic form here: a hard link refuses an existing name, but folders
  // cannot be linked, so the check and the move stay apart.
  if (exists(to)) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

std::string dataFolderName(const std::string& bundleIdentifier, const std::string& executableName) {
  if (isPlainFolderName(bundleIdentifier)) return bundleIdentifier;
  // As before bundle identifiers were read: any name the executable has.
  if (executableName.empty() || executableName == "." || executableName == ".." ||
      executableName.find('/') != std::string::npos || executableName.find('\0') != std::string::npos)
    return "app";
  return executableName;
}

std::string adoptDataFolder(const std::string& previous, const std::string& wanted) {
  if (previous == wanted || previous.empty() || exists(wanted)) return wanted;
  struct stat st {};
  if (::lstat(previous.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return wanted;
  if (renameNoReplace(previous, wanted)) {
    NSLog("app data: moved " + previous + " to " + wanted);
    return wanted;
  }
  if (exists(wanted)) return wanted;  // made meanwhile by another start of the app
  logLine(LogLevel::Warning, "app data: " + previous + " could not be moved to " + wanted + "; it stays in use");
  return previous;
}

}  // namespace platform
