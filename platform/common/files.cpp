#include "platform/files.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

bool ensureDirectory(const std::string& path, unsigned mode) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return true;
  fs::path p(path);
  if (p.has_parent_path() && p.parent_path() != p) {
    fs::create_directories(p.parent_path(), ec);
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
  return fs::is_directory(path, ec);
}

namespace {

// Writes data to a new temporary file beside target (given mode) and flushes
// it to disk; its path, or nothing on failure (nothing left behind).
std::optional<std::string> writeTempBeside(const fs::path& target, const std::string& dir, const std::string& data,
                                           unsigned mode) {
  std::string tmpl = dir + "/." + target.filename().string() + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return std::nullopt;
  std::string tmp(name.data());
  bool ok = ::fchmod(fd, mode) == 0;
  for (std::size_t done = 0; ok && done < data.size();) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(tmp.c_str());
    return std::nullopt;
  }
  return tmp;
}

void syncDirectory(const std::string& dir) {
  int dirfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dirfd >= 0) {
    ::fsync(dirfd);
    ::close(dirfd);
  }
}

std::string parentOf(const fs::path& target) { return target.has_parent_path() ? target.parent_path().string() : "."; }

}  // namespace

bool writeFileAtomically(const std::string& path, const std::string& data, unsigned mode) {
  fs::path target(path);
  std::string dir = parentOf(target);
  if (!ensureDirectory(dir)) return false;
  auto tmp = writeTempBeside(target, dir, data, mode);
  if (!tmp) return false;
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    ::unlink(tmp->c_str());
    return false;
  }
  syncDirectory(dir);
  return true;
}

bool createFileExclusively(const std::string& path, const std::string& data, unsigned mode) {
  fs::path target(path);
  std::string dir = parentOf(target);
  if (!ensureDirectory(dir)) return false;
  auto tmp = writeTempBeside(target, dir, data, mode);
  if (!tmp) return false;
  // link() never replaces: of two processes, one links and the other finds the file.
  bool linked = ::link(tmp->c_str(), path.c_str()) == 0;
  ::unlink(tmp->c_str());
  if (linked) syncDirectory(dir);
  return linked;
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

std::string sha256Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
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

std::optional<FileIdentity> fileIdentity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return identityOf(st);
}

}  // namespace platform
