/*
 * Unpacks a zip archive below a directory and reports on the entries it reached. The trust check
 * comes first, then the archive is opened and its entries are walked in order: the stored name is
 * split into components, the directories are opened one by one from the root descriptor, and the
 * content is copied to a temporary file that is renamed into place. A refused or failed entry is
 * recorded and the walk goes on, but an entry whose information cannot be read or that cannot be
 * opened ends it. A separate routine writes a single file by the same temporary-and-rename method,
 * with its own flush.
 */
#include "sdk/host/PackageInstaller.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "sdk/host/PackageTrust.h"

namespace kelo {
namespace {

constexpr std::size_t kChunkSize = 4096;

std::string errnoText(int err) { return std::strerror(err); }

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    // Without this test a self-move would close the descriptor and leave the object empty.
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it. Callers that need the result of close pass it
  // release(), so the destructor does not close the same number a second time.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A name for a temporary file that no other writer in this process picks.
std::string temporaryName() {
  // The process id separates processes and the counter separates calls: process 812 gets
  // .kelo-tmp-812-0, then .kelo-tmp-812-1. If such a name is already on disk, O_EXCL at the open
  // makes the creation fail instead of reusing the file.
  static std::atomic<unsigned> counter{0};
  return ".kelo-tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// A write may take only part of the data, so the loop moves on by what was taken and retries when
// a signal interrupts. On failure err holds the errno, and part of the data may already be in the
// file.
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

// Splits an archive entry name into path components. Backslashes count as
// slashes; empty and "." components are dropped. Sets `reason` when the name
// must not be written.
struct EntryName {
  std::vector<std::string> components;
  bool isDirectory = false;
};

// For example, "a\b//./c.txt" gives a, b, c.txt, and "a/b/" gives a, b with isDirectory set. A
// ".." is refused wherever it stands, even in "a/../b", which would stay inside.
bool parseEntryName(std::string name, EntryName& out, std::string& reason) {
  for (char& c : name)
    if (c == '\\') c = '/';
  // Tested after the backslashes are converted, so a name ending in a backslash is a directory
  // too, and one starting with a backslash is absolute.
  out.isDirectory = !name.empty() && name.back() == '/';
  if (!name.empty() && name.front() == '/') {
    reason = "absolute path";
    return false;
  }
  std::size_t start = 0;
  // With <= a name ending in a slash gets one last, empty part, which is dropped. For "a/b" start
  // goes 0, 2, 4 and the loop ends, as 4 is past the length 3.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (part == "..") {
      reason = "parent-directory component";
      return false;
    }
    if (!part.empty() && part != ".") out.components.push_back(std::move(part));
    start = end + 1;
  }
  if (out.components.empty()) {
    reason = "names no file below Documents";
    return false;
  }
  return true;
}

// Opens (creating when missing) each directory of `components` below `root`,
// refusing symbolic links and non-directories on the way.
Fd openDirectories(int root, const std::vector<std::string>& components, std::size_t count, std::string& reason) {
  // Works on a duplicate, so the caller keeps its root descriptor. With a count of 0 the duplicate
  // itself is the result.
  Fd current(::dup(root));
  if (!current.valid()) {
    reason = "cannot open Documents: " + errnoText(errno);
    return Fd();
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& part = components[i];
    struct stat st {};
    if (::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        reason = "cannot examine " + part + ": " + errnoText(errno);
        return Fd();
      }
      // EEXIST is accepted because something else may have created the name since the check; the
      // open below still insists on a real directory.
      if (::mkdirat(current.get(), part.c_str(), 0755) != 0 && errno != EEXIST) {
        reason = "cannot create directory " + part + ": " + errnoText(errno);
        return Fd();
      }
    } else if (S_ISLNK(st.st_mode)) {
      reason = "path goes through the symbolic link " + part;
      return Fd();
    } else if (!S_ISDIR(st.st_mode)) {
      reason = "path goes through " + part + ", which is not a directory";
      return Fd();
    }
    // O_NOFOLLOW closes the gap between the check above and the open.
    Fd next(::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      reason = errno == ELOOP || errno == ENOTDIR ? "path goes through the symbolic link or file " + part
                                                  : "cannot open directory " + part + ": " + errnoText(errno);
      return Fd();
    }
    // The move closes the parent's descriptor, so only one level stays open at a time.
    current = std::move(next);
  }
  return current;
}

// The entry date (minizip: full year, month counted from 0) as a time in the
// local time zone; false when the fields are out of range.
bool entryTime(const tm_unz& date, std::time_t& out) {
  if (date.tm_mon > 11 || date.tm_mday < 1 || date.tm_mday > 31 || date.tm_hour > 23 || date.tm_min > 59 ||
      date.tm_sec > 60 || date.tm_year < 1900 || date.tm_year > 9999)
    return false;
  std::tm t{};
  // An archive year of 2024 becomes 124, since struct tm counts from 1900.
  t.tm_year = static_cast<int>(date.tm_year) - 1900;
  t.tm_mon = static_cast<int>(date.tm_mon);  // struct tm counts months from 0 as well
  t.tm_mday = static_cast<int>(date.tm_mday);
  t.tm_hour = static_cast<int>(date.tm_hour);
  t.tm_min = static_cast<int>(date.tm_min);
  t.tm_sec = static_cast<int>(date.tm_sec);
  // Lets mktime work out whether daylight saving time applied on that date, which the archive does
  // not record.
  t.tm_isdst = -1;
  std::time_t value = std::mktime(&t);
  if (value == static_cast<std::time_t>(-1)) return false;
  out = value;
  return true;
}

// Copies the open entry into a temporary file in `dir`, gives it the entry's
// date and renames it to `leaf`. Nothing is left behind on failure.
bool extractFile(unzFile zip, int dir, const std::string& leaf, const tm_unz& date, std::string& detail) {
  struct stat st {};
  // Only a link or a directory stops the extraction here. A missing target is fine, and an
  // existing regular file stays as it is until the rename replaces it.
  if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) {
      detail = "target is a symbolic link";
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      detail = "target is a directory";
      return false;
    }
  }
  const std::string temp = temporaryName();
  Fd out(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out.valid()) {
    detail = "cannot create file: " + errnoText(errno);
    return false;
  }
  // Closes and removes the temporary file, and returns false so that a failing step can return its
  // result directly.
  auto discard = [&](std::string why) {
    out.reset();
    ::unlinkat(dir, temp.c_str(), 0);
    detail = std::move(why);
    return false;
  };

  char buffer[kChunkSize];
  for (;;) {
    int n = unzReadCurrentFile(zip, buffer, static_cast<unsigned>(sizeof buffer));
    if (n < 0) return discard("read error in the archive (" + std::to_string(n) + ")");
    if (n == 0) break;
    int err = 0;
    if (!writeAll(out.get(), buffer, static_cast<std::size_t>(n), err)) return discard("write failed: " + errnoText(err));
  }
  // Closing the entry checks its CRC once the whole content has been read.
  if (unzCloseCurrentFile(zip) == UNZ_CRCERROR) return discard("checksum mismatch");

  bool dated = false;
  std::time_t when = 0;
  // The date is set after the last write, which would otherwise stamp the file with the current
  // time. A date that is out of range or cannot be set does not fail the entry; it only changes
  // the text in detail.
  if (entryTime(date, when)) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = when;
    times[1].tv_nsec = 0;
    dated = ::futimens(out.get(), times) == 0;
  }
  // The whole package is flushed once at the end (see install); a crash before
  // that leaves each file either its old or its new self, since it is renamed whole.
  if (::close(out.release()) != 0) {
    // Saved at once, because unlinkat may overwrite errno.
    int err = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    detail = "write failed: " + errnoText(err);
    return false;
  }
  if (::renameat(dir, temp.c_str(), dir, leaf.c_str()) != 0) {
    int err = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    detail = "cannot move the file into place: " + errnoText(err);
    return false;
  }
  detail = dated ? "file" : "file (entry date not applied)";
  return true;
}

// Goes to the first entry; UNZ_END_OF_LIST_OF_FILE for an archive without any.
int firstEntry(unzFile zip) {
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) return UNZ_BADZIPFILE;
  if (global.number_entry == 0) return UNZ_END_OF_LIST_OF_FILE;
  return unzGoToFirstFile(zip);
}

}  // namespace

std::size_t InstallReport::writtenCount() const {
  std::size_t n = 0;
  for (const auto& e : entries) n += e.written() ? 1 : 0;
  return n;
}

bool PackageInstaller::isArchive(const std::string& archivePath) {
  unzFile zip = unzOpen64(archivePath.c_str());
  if (!zip) return false;
  int first = firstEntry(zip);
  unzClose(zip);
  return first == UNZ_OK || first == UNZ_END_OF_LIST_OF_FILE;
}

InstallReport PackageInstaller::install(const std::string& archivePath, const std::string& documentsDir) {
  InstallReport report;
  // Runs before anything is unpacked. A refusal fills both refusal and error and leaves
  // archiveOpened false.
  if (auto refusal = PackageTrust::refusalForArchive(archivePath)) {
    report.refusal = report.error = *refusal;
    return report;
  }
  unzFile zip = unzOpen64(archivePath.c_str());
  if (!zip) {
    report.error = "not a zip archive";
    return report;
  }
  int status = firstEntry(zip);
  if (status != UNZ_OK && status != UNZ_END_OF_LIST_OF_FILE) {
    unzClose(zip);
    report.error = "not a zip archive";
    return report;
  }
  report.archiveOpened = true;

  Fd root(::open(documentsDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) {
    report.error = "cannot open Documents: " + errnoText(errno);
    unzClose(zip);
    return report;
  }

  // A zip name length is a 16-bit field, so the longest name, 65535 bytes, fits with its
  // terminator.
  std::vector<char> nameBuffer(0x10000 + 1);
  for (; status == UNZ_OK; status = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip, &info, nameBuffer.data(), static_cast<uLong>(nameBuffer.size() - 1), nullptr, 0,
                                nullptr, 0) != UNZ_OK) {
      report.error = "cannot read an entry's information; extraction stopped";
      break;
    }
    nameBuffer[std::min<std::size_t>(info.size_filename, nameBuffer.size() - 1)] = '\0';
    InstallEntryReport entry;
    entry.name.assign(nameBuffer.data(), std::strlen(nameBuffer.data()));

    // Opened before the name is judged, so even an entry that would be skipped ends the walk if it
    // cannot be opened.
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
      entry.reason = "cannot open the entry; extraction stopped";
      report.entries.push_back(std::move(entry));
      // The name is read back from the list because entry has just been moved into it.
      report.error = "cannot open entry " + report.entries.back().name;
      break;
    }

    EntryName parsed;
    // Archives made on Unix keep the file mode in the upper 16 bits of the external attributes;
    // the mask leaves the file type.
    const unsigned long unixType = (info.external_fa >> 16) & S_IFMT;
    // The name was cut at its first NUL, so a shorter length than the stored one reveals an
    // embedded NUL.
    if (entry.name.size() != info.size_filename) {
      entry.reason = "name holds a NUL character";
    } else if (unixType == S_IFLNK) {
      entry.reason = "symbolic link entry";
    } else if (parseEntryName(entry.name, parsed, entry.reason)) {
      // For a file the last component is the leaf and is not opened as a directory: "a/b/c.txt"
      // opens 2 levels, and "a/b/" also opens 2.
      const std::size_t dirCount = parsed.isDirectory ? parsed.components.size() : parsed.components.size() - 1;
      Fd dir = openDirectories(root.get(), parsed.components, dirCount, entry.reason);
      if (dir.valid()) {
        if (parsed.isDirectory) {
          entry.outcome = InstallEntryReport::Outcome::Written;
          entry.reason = "directory";
        } else if (extractFile(zip, dir.get(), parsed.components.back(), info.tmu_date, entry.reason)) {
          entry.outcome = InstallEntryReport::Outcome::Written;
        }
      }
    }
    // Needed for entries that were skipped or failed midway. After a full extraction the entry is
    // already closed, and the result is ignored.
    unzCloseCurrentFile(zip);
    report.entries.push_back(std::move(entry));
  }
  unzClose(zip);
  // One flush for the whole package instead of one per file.
  if (::syncfs(root.get()) != 0 && report.error.empty()) report.error = "cannot flush Documents: " + errnoText(errno);
  return report;
}

bool PackageInstaller::writeFileAtomically(const std::string& path, const std::string& data, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  const std::size_t slash = path.rfind('/');
  // "x.txt" is written in ".", "/x.txt" in "/", and "a/b.txt" in "a". The temporary file must be
  // in the target's own directory, as a rename cannot cross file systems.
  const std::string dirPath = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (leaf.empty()) return fail("no file name");
  Fd dir(::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return fail("cannot open " + dirPath + ": " + errnoText(errno));
  const std::string temp = temporaryName();
  Fd out(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out.valid()) return fail("cannot create file: " + errnoText(errno));
  int err = 0;
  bool ok = writeAll(out.get(), data.data(), data.size(), err);
  // Flushed before the rename, so that path does not come to name data that has not reached the
  // disk. Each step runs only if the earlier ones succeeded, and err keeps the first failure.
  if (ok && ::fsync(out.get()) != 0) ok = false, err = errno;
  if (ok && ::close(out.release()) != 0) ok = false, err = errno;
  if (ok && ::renameat(dir.get(), temp.c_str(), dir.get(), leaf.c_str()) != 0) ok = false, err = errno;
  if (!ok) {
    out.reset();
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return fail("write failed: " + errnoText(err));
  }
  return true;
}

}  // namespace kelo
