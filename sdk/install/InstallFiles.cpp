/*
 * Supplies the descriptor-based file operations on which installing and recovery are built.
 * parseEntryName cuts entry names into components, and openDirectories walks such components one
 * openat at a time, each step starting from a directory already held open. DirectoryCache keeps
 * the directories it has walked, and removeTree goes down a tree in the same relative way.
 * DocumentsLock makes the users of one Documents folder take turns.
 */
#include "sdk/install/InstallFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "sdk/install/PackageVersions.h"

namespace kelo::install {

bool isInstallerName(const std::string& topName) {
  return topName == kWorkFolder || topName == kVersionsName || topName.rfind(kTemporaryPrefix, 0) == 0;
}

bool removalReachesInstallerFiles(const std::string& path, const std::string& documents) {
  namespace fs = std::filesystem;
  fs::path rel = fs::path(path).lexically_normal().lexically_relative(fs::path(documents).lexically_normal());
  if (rel.empty()) return true;
  const std::string top = rel.begin()->string();
  if (top == "." || top.empty()) return true;
  return isInstallerName(top);
}


Fd& Fd::operator=(Fd&& other) noexcept {
  // Moving onto itself would otherwise close the descriptor and lose it.
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string errnoText(int err) { return std::strerror(err); }

bool writeAll(int fd, const char* data, std::size_t size, int& err) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string temporaryName() {
  static std::atomic<unsigned> counter{0};
  // The process id separates processes and the counter separates calls within one, as in
  // .kelo-tmp-4242-0. Recovery recognises leftovers by the prefix.
  return kTemporaryPrefix + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

std::string EntryName::relativePath() const {
  std::string out;
  for (const auto& part : components) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

Result<EntryName> parseEntryName(std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  EntryName out;
  // Read before splitting, which drops the trailing slash: "a\b/./c/" is a directory entry with
  // the components a, b and c.
  out.isDirectory = !name.empty() && name.back() == '/';
  if (!name.empty() && name.front() == '/') return Outcome::failure("absolute path");
  for (const std::string& part : splitPath(name)) {
    if (part == "..") return Outcome::failure("parent-directory component");
    if (part != ".") out.components.push_back(part);
  }
  if (out.components.empty()) return Outcome::failure("names no file below Documents");
  return out;
}

std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

Result<Fd> openDirectories(int root, const std::vector<std::string>& components, std::size_t count, bool create) {
  // A duplicate, so that the caller owns the result even when count is 0, and root itself stays
  // open.
  Fd current(::dup(root));
  if (!current.valid()) return Outcome::failure("cannot open Documents: " + errnoText(errno));
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& part = components[i];
    // EEXIST also covers a file or a link of that name; the openat below sorts those out.
    if (create && ::mkdirat(current.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
      return Outcome::failure("cannot create directory " + part + ": " + errnoText(errno));
    // O_NOFOLLOW refuses a link in place of the directory, O_DIRECTORY a file.
    Fd next(::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      const int err = errno;
      struct stat st {};
      const bool found = ::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      if (found && S_ISLNK(st.st_mode)) return Outcome::failure("path goes through the symbolic link " + part);
      if (found && !S_ISDIR(st.st_mode))
        return Outcome::failure("path goes through " + part + ", which is not a directory");
      return Outcome::failure("cannot open directory " + part + ": " + errnoText(err));
    }
    current = std::move(next);
  }
  return current;
}

Result<int> DirectoryCache::parentOf(const std::vector<std::string>& components) {
  return open(components, components.empty() ? 0 : components.size() - 1);
}

Result<int> DirectoryCache::directory(const std::vector<std::string>& components) {
  return open(components, components.size());
}

// Looks up the joined prefix, such as "a/b/" for two components. On a miss it recurses to the next
// shorter prefix, down to the root, then opens or creates just the last step. The cache keeps
// ownership of the descriptor: callers must not close it or use it after the cache is gone.
Result<int> DirectoryCache::open(const std::vector<std::string>& components, std::size_t count) {
  if (count == 0) return root_;
  std::string key;
  for (std::size_t i = 0; i < count; ++i) key += components[i] + '/';
  auto it = open_.find(key);
  if (it != open_.end()) return it->second.get();
  // Walk from the nearest cached parent.
  Result<int> parent = open(components, count - 1);
  if (!parent) return parent;
  Result<Fd> dir = openDirectories(*parent, {components[count - 1]}, 1, true);
  if (!dir) return dir.outcome();
  return open_.emplace(key, std::move(dir).value()).first->second.get();
}

// Tries a plain unlink first, which takes files and the links themselves, and goes on to a
// directory only when that fails. Child names are collected before anything is deleted, so the
// listing does not change while it is read. What cannot be removed stays, without a report.
void removeTree(int parent, const std::string& name) {
  if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return;
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  if (DIR* dir = ::fdopendir(fd)) {
    std::vector<std::string> children;
    while (dirent* e = ::readdir(dir))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) children.emplace_back(e->d_name);
    for (const auto& child : children) removeTree(::dirfd(dir), child);
    ::closedir(dir);
  } else {
    ::close(fd);
  }
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// flock belongs to the open file description, which a duplicate shares but a second open of the
// folder does not. Code that holds this lock must therefore not open the folder again and lock it,
// even in the same process, or it waits for itself.
DocumentsLock::DocumentsLock(int documents) : fd_(::dup(documents)) {
  while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

DocumentsLock::~DocumentsLock() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);  // the descriptor it was duplicated from may stay open
  ::close(fd_);
}

}  // namespace kelo::install
