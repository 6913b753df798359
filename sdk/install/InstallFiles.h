#pragma once
// File-system pieces shared by the package installer and its start-up
// recovery: owned descriptors, whole writes, archive entry names, and walks
// below Documents that never follow a symbolic link.
#include <map>
#include <string>
#include <vector>

#include "sdk/util/Outcome.h"

namespace kelo::install {

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

std::string errnoText(int err);

// Writes all of data; false with `err` set on failure.
bool writeAll(int fd, const char* data, std::size_t size, int& err);

// The name of the installer's work folder in Documents, and the prefix of the
// temporary files the installer writes beside their final names.
constexpr const char* kWorkFolder = ".kelo-install";
constexpr const char* kTemporaryPrefix = ".kelo-tmp-";

// Whether a name at the top of Documents is the installer's own: its work
// folder, the version record, or one of its temporary files.
bool isInstallerName(const std::string& topName);

// Whether removing `path` would remove something of the installer's from the
// Documents folder `documents` (read lexically): Documents itself, or a path
// whose first component below it is one of the installer's names.
bool removalReachesInstallerFiles(const std::string& path, const std::string& documents);

// A name for a temporary file that no other writer in this process picks.
std::string temporaryName();

// An archive entry name split into path components. Backslashes count as
// slashes; empty and "." components are dropped.
struct EntryName {
  std::vector<std::string> components;
  bool isDirectory = false;
  std::string relativePath() const;  // components joined by '/'
};

// The name split, or a failure saying why it must not be written: absolute, a
// parent-directory component, or nothing left below Documents.
Result<EntryName> parseEntryName(std::string name);

// Splits a relative path written by relativePath() again.
std::vector<std::string> splitPath(const std::string& path);

// Opens the first `count` components below `root` as directories, creating
// missing ones when `create` is set, refusing symbolic links and anything that
// is not a directory on the way.
Result<Fd> openDirectories(int root, const std::vector<std::string>& components, std::size_t count, bool create);

// Opened directories below one root, each walked once.
class DirectoryCache {
 public:
  explicit DirectoryCache(int root) : root_(root) {}
  // The directory holding the last component of `path` (created when missing).
  Result<int> parentOf(const std::vector<std::string>& components);
  Result<int> directory(const std::vector<std::string>& components);

 private:
  Result<int> open(const std::vector<std::string>& components, std::size_t count);
  int root_;
  std::map<std::string, Fd> open_;
};

// Removes a directory tree below `parent` without following links.
void removeTree(int parent, const std::string& name);

// An exclusive lock on the Documents folder, held by one install or recovery
// at a time across processes.
class DocumentsLock {
 public:
  explicit DocumentsLock(int documents);
  ~DocumentsLock();
  DocumentsLock(const DocumentsLock&) = delete;
  DocumentsLock& operator=(const DocumentsLock&) = delete;

 private:
  int fd_;
};

}  // namespace kelo::install
