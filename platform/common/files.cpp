/*
 * Reads, writes and identifies whole files. Both replacing and exclusive creation write a
 * temporary file beside the target and then give it the final name in one step, by rename or by
 * link, so a reader of the path finds no half-written content. The flushing variants sync the file
 * before that step and its folder after it. Failures come back as false or an empty optional, and
 * the writers can also fill in a text naming the failed step and the errno message.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

// The mode goes to the last folder only, less the umask; missing parents get the default one, and
// a folder that exists keeps its own. An error from making the parents is not looked at, since
// mkdir then fails too and leaves errno for the caller's message.
bool ensureDirectory(const std::string& path, unsigned mode) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return true;
  fs::path p(path);
  if (p.has_parent_path() && p.parent_path() != p) {
    fs::create_directories(p.parent_path(), ec);
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
  // EEXIST may mean another process made the folder first, or that something else has the name;
  // this check tells them apart.
  return fs::is_directory(path, ec);
}

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // Without this a write that makes no progress would loop forever; errno is set because callers
    // report it.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

// Sets *error (when given) to what, the errno text after it; returns false.
bool failWith(std::string* error, const std::string& what, int err) {
  if (error) *error = what + ": " + std::strerror(err);
  return false;
}

// Writes data to a new temporary file beside target (given mode) and flushes
// it to disk; its path, or nothing on failure (nothing left behind).
std::optional<std::string> writeTempBeside(const fs::path& target, const std::string& dir, const std::string& data,
                                           unsigned mode, std::string* error, bool flush = true) {
  // The same folder means the same file system, which rename and link need. For a target "id" the
  // name looks like ".id.Ab12Cd".
  std::string tmpl = dir + "/." + target.filename().string() + ".XXXXXX";
  // mkstemp writes the chosen name into its argument, so it needs a writable, null-terminated
  // buffer.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) {
    failWith(error, "cannot create a temporary file in " + dir, errno);
    return std::nullopt;
  }
  std::string tmp(name.data());
  const char* step = "cannot set the mode of ";
  // fchmod sets the mode exactly, whatever the umask. From here on step names what is being tried,
  // so it is right for the message when ok turns false.
  bool ok = ::fchmod(fd, mode) == 0;
  if (ok) step = "cannot write ", ok = writeAll(fd, data.data(), data.size());
  if (ok && flush) step = "cannot flush ", ok = ::fsync(fd) == 0;
  // Saved before close, which may change errno; an error from close counts only when all went well
  // until then.
  int err = errno;
  if (::close(fd) != 0 && ok) step = "cannot close ", ok = false, err = errno;
  if (!ok) {
    failWith(error, step + tmp, err);
    ::unlink(tmp.c_str());
    return std::nullopt;
  }
  return tmp;
}

// fsync of a file covers its contents, not its name; the entry made by rename or link needs the
// folder synced.
bool syncDirectory(const std::string& dir) {
  int dirfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return false;
  bool ok = ::fsync(dirfd) == 0;
  ::close(dirfd);
  return ok;
}

// A bare name such as "id" has no parent, and "." keeps the temporary name relative rather than at
// the root.
std::string parentOf(const fs::path& target) { return target.has_parent_path() ? target.parent_path().string() : "."; }

bool replaceFile(const std::string& path, const std::string& data, unsigned mode, std::string* error, bool flush) {
  fs::path target(path);
  std::string dir = parentOf(target);
  if (!ensureDirectory(dir)) return failWith(error, "cannot create the folder " + dir, errno);
  auto tmp = writeTempBeside(target, dir, data, mode, error, flush);
  if (!tmp) return false;
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp->c_str());
    return failWith(error, "cannot replace " + path, err);
  }
  // The result is not passed on: the new file is already in place.
  if (flush) syncDirectory(dir);
  return true;
}

}  // namespace

bool writeFileAtomically(const std::string& path, const std::string& data, unsigned mode, std::string* error) {
  return replaceFile(path, data, mode, error, true);
}

// Readers still see the old or the new file whole, but after a power loss the new contents may be
// missing until flushFileAndFolder has succeeded for the path.
bool replaceFileUnflushed(const std::string& path, const std::string& data, unsigned mode, std::string* error) {
  return replaceFile(path, data, mode, error, false);
}

std::optional<std::uint64_t> flushFileAndFolder(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || !syncDirectory(parentOf(fs::path(path)))) return std::nullopt;
  // The inode belongs to the descriptor that was flushed, so it still tells which version was
  // meant if the path has been replaced meanwhile.
  return static_cast<std::uint64_t>(st.st_ino);
}

bool createFileExclusively(const std::string& path, const std::string& data, unsigned mode, std::string* error) {
  fs::path target(path);
  std::string dir = parentOf(target);
  if (!ensureDirectory(dir)) return failWith(error, "cannot create the folder " + dir, errno);
  auto tmp = writeTempBeside(target, dir, data, mode, error);
  if (!tmp) return false;
  // link() never replaces: of two processes, one links and the other finds the file.
  bool linked = ::link(tmp->c_str(), path.c_str()) == 0;
  // Saved before unlink can change it. The temporary name goes in either case; after a successful
  // link the file lives on under path.
  const int err = errno;
  ::unlink(tmp->c_str());
  if (!linked) return failWith(error, "cannot create " + path, err);
  syncDirectory(dir);
  return true;
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  // An empty file gives an empty string, not nullopt, which stands for a failure.
  return out.str();
}

// 32 digest bytes become 64 lowercase digits, high half first: 0xA3 gives "a3". The file keychain
// recognises its items by exactly this form.
std::string sha256Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  constexpr const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

namespace {
FileIdentity identityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}
}  // namespace

std::optional<FileIdentity> fileIdentity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identityOf(st);
}

// Describes the open file even when its path has since been given to another, so comparing it with
// the path overload shows a replacement.
std::optional<FileIdentity> fileIdentity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return identityOf(st);
}

}  // namespace platform
