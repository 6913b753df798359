#pragma once
// Small file helpers: atomic writes, whole-file reads, folders, digests.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Writes all size bytes to fd, going on after short and interrupted writes;
// false (errno saying why) when the descriptor takes no more.
bool writeAll(int fd, const char* data, std::size_t size);
// Writes data to path atomically: a temp file beside it (given mode), fsync,
// rename over path, fsync of the folder. Creates missing parent folders. On
// failure nothing is left behind and, when error is given, it says why.
bool writeFileAtomically(const std::string& path, const std::string& data, unsigned mode = 0644,
                         std::string* error = nullptr);
// Replaces path with data as writeFileAtomically does, without its flushes:
// every reader sees the new content at once, and it is on the disk only once
// flushFileAndFolder has run (a power loss before then may leave an empty
// file on some file systems). For callers that keep the previous version until
// then and flush off the run loop's thread.
bool replaceFileUnflushed(const std::string& path, const std::string& data, unsigned mode = 0644,
                          std::string* error = nullptr);
// Flushes the file path names now, and its folder, to the disk. The inode
// flushed, or nothing when either flush failed.
std::optional<std::uint64_t> flushFileAndFolder(const std::string& path);
// Creates path with data, whole or not at all, unless a file is already there
// (false then, the file untouched). Creates missing parent folders. On failure
// error, when given, says why.
bool createFileExclusively(const std::string& path, const std::string& data, unsigned mode = 0644,
                           std::string* error = nullptr);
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
