#include "sdk/bridge/DocumentsRemoval.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/app_environment.h"
#include "sdk/bridge/PagePath.h"
#include "sdk/install/InstallFiles.h"

namespace kelo {

namespace {

bool isRealFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<std::string> removableDocumentsPath(const std::string& name) {
  if (name.empty() || isPagePathSeparator(name.front()) || pagePathMayEscape(name)) return std::nullopt;
  const std::string documents = platform::documentsDirectory();
  std::string path = documents;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !isPagePathSeparator(name[end])) ++end;
    const std::string part = name.substr(start, end - start);
    if (!part.empty() && part != ".") {
      // Only folders that lead on must be real: the last component may be a link.
      if (path != documents && !isRealFolder(path)) return std::nullopt;
      path += "/" + part;
    }
    start = end + 1;
  }
  // Never Documents itself, nor the installer's own files in it (the version
  // record keeps older packages from coming back).
  if (path == documents || install::removalReachesInstallerFiles(path, documents)) return std::nullopt;
  return path;
}

bool removeFromDocuments(const std::string& name) {
  auto path = removableDocumentsPath(name);
  if (!path) return false;
  std::error_code ec;
  return std::filesystem::remove_all(*path, ec) > 0 && !ec;
}

}  // namespace kelo
