#pragma once
// Small file helpers: atomic writes, whole-file reads, folders, digests.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Writes data to path atomically: a temp file beside it (given mode), fsync,
// rename over path, fsync of the folder. Creates missing parent folders.
bool writeFileAtomically(const std::string& path, const std::string& data, unsigned mode = 0644);
// Creates path with data, whole or not at all, unless a file is already there
// (false then, the file untouched). Creates missing parent folders.
bool createFileExclusively(const std::string& path, const std::string& data, unsigned mode = 0644);
std::optional<std::string> readFile(const std::string& path);
// Creates the folder (and parents) when missing, giving the last one `mode`.
bool ensureDirectory(const std::string& path, unsigned mode = 0755);
std::string sha256Hex(const std::string& data);

// Which file a path names and which version of it: a file replaced by rename
// has another inode, one written in place another size or modification time.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};
// Nothing when the path names no file that can be examined.
std::optional<FileIdentity> fileIdentity(const std::string& path);
std::optional<FileIdentity> fileIdentity(int fd);

}  // namespace platform
