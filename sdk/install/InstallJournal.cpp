/*
 * Writes, reads back, checks and carries out the record of a staged install. The text is a header,
 * then D records for folders and F records for files, then "end" and the number of records. For a
 * journal left behind, readJournal and stagedFilesIntact must both hold before commitJournal runs,
 * since committing checks neither names nor contents. Committing can be cut off and repeated: what
 * was moved before is no longer in the work folder and is passed over.
 */
#include "sdk/install/InstallJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>

#include "sdk/install/InstallFiles.h"

namespace kelo::install {
namespace {

// Fields are separated by NUL bytes, which no path holds.
constexpr const char* kHeader = "kelo-install-journal 1";
constexpr std::size_t kReadChunk = 64 * 1024;

void addField(std::string& out, const std::string& field) {
  out += field;
  out += '\0';
}

// Text after the last NUL is dropped, so a count cut short at the end of the file, 1 instead of
// 12, yields no field and readJournal refuses the journal.
std::vector<std::string> splitFields(const std::string& text) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    fields.push_back(text.substr(start, end - start));
  return fields;
}

bool parseNumber(const std::string& text, std::uint64_t& out) {
  // Digits only, because strtoull would also take signs and leading blanks. The largest 64-bit
  // value, 18446744073709551615, has 20 digits.
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

bool readWhole(int dir, const char* name, std::string& out) {
  Fd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return false;
  char buffer[kReadChunk];
  for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

bool fileMatches(int work, const JournalFile& file) {
  Fd fd(::openat(work, file.staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT;  // already moved into place
  std::uint64_t size = 0;
  uLong crc = crc32(0, nullptr, 0);
  static thread_local char buffer[kReadChunk];
  for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    size += static_cast<std::uint64_t>(n);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(n));
  }
  return size == file.size && crc == file.crc;
}

// A path the installer itself would have written: relative, no "..".
bool isPlainPath(const std::string& path) {
  // Parsing drops or converts what is not in plain form, so a//b, ./a, a/ and a\b come back
  // different and are refused.
  Result<EntryName> parsed = parseEntryName(path);
  return parsed && parsed->relativePath() == path;
}

// A single name directly in the work folder. The journal's own name is refused, since committing
// such a record would move the journal away.
bool isStagedName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name != kJournalName && name.find('/') == std::string::npos;
}

}  // namespace

Outcome writeJournal(int work, const Journal& journal) {
  std::string text;
  addField(text, kHeader);
  for (const auto& dir : journal.directories) {
    addField(text, "D");
    addField(text, dir);
  }
  for (const auto& file : journal.files) {
    addField(text, "F");
    addField(text, file.staged);
    addField(text, std::to_string(file.size));
    addField(text, std::to_string(file.crc));
    addField(text, file.target);
  }
  addField(text, "end");
  addField(text, std::to_string(journal.directories.size() + journal.files.size()));

  const std::string temp = temporaryName();
  Fd out(::openat(work, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  int err = 0;
  bool ok = out.valid() && writeAll(out.get(), text.data(), text.size(), err);
  if (!out.valid()) err = errno;
  if (ok && ::close(out.release()) != 0) ok = false, err = errno;
  if (ok && ::renameat(work, temp.c_str(), work, kJournalName) != 0) ok = false, err = errno;
  if (ok) return Outcome::ok();
  ::unlinkat(work, temp.c_str(), 0);
  return Outcome::failure("cannot write the install journal: " + errnoText(err));
}

bool readJournal(int work, Journal& journal) {
  std::string text;
  if (!readWhole(work, kJournalName, text)) return false;
  const std::vector<std::string> fields = splitFields(text);
  if (fields.size() < 3 || fields.front() != kHeader) return false;
  std::size_t i = 1, records = 0;
  // A record is stepped over whole, so "end" stops the loop only in the place of a record type,
  // and a folder may be called end.
  for (; i < fields.size() && fields[i] != "end"; ++records) {
    if (fields[i] == "D" && i + 1 < fields.size()) {
      if (!isPlainPath(fields[i + 1])) return false;
      journal.directories.push_back(fields[i + 1]);
      i += 2;
    } else if (fields[i] == "F" && i + 4 < fields.size()) {
      JournalFile file;
      std::uint64_t crc = 0;
      file.staged = fields[i + 1];
      file.target = fields[i + 4];
      if (!parseNumber(fields[i + 2], file.size) || !parseNumber(fields[i + 3], crc) || crc > 0xffffffffu ||
          !isStagedName(file.staged) || !isPlainPath(file.target))
        return false;
      file.crc = static_cast<std::uint32_t>(crc);
      journal.files.push_back(std::move(file));
      i += 5;
    } else {
      return false;
    }
  }
  std::uint64_t count = 0;
  // One folder and one file make 1 + 2 + 5 + 2 = 10 fields: the loop stops at i = 8 with 2
  // records, and the last field must say 2. Without an "end", i equals fields.size() and the first
  // test fails before fields[i + 1] is read.
  return i + 2 == fields.size() && parseNumber(fields[i + 1], count) && count == records;
}

bool stagedFilesIntact(int work, const Journal& journal) {
  for (const auto& file : journal.files)
    if (!fileMatches(work, file)) return false;
  return true;
}

// Goes on after a failure, so one blocked file does not hold up the rest. The file number of a
// problem is the index into journal.files, which runPlan maps back to its plan. Each rename
// replaces an installed file in one step, so a reader finds the old content or the new, not a
// mixture.
void commitJournal(int documents, int work, const Journal& journal, std::vector<CommitProblem>& problems,
                   const std::function<void()>& afterStep) {
  DirectoryCache dirs(documents);
  for (const auto& dir : journal.directories) {
    const Result<int> made = dirs.directory(splitPath(dir));
    if (!made) problems.push_back({SIZE_MAX, dir + ": " + made.reason()});
  }
  for (std::size_t i = 0; i < journal.files.size(); ++i) {
    const JournalFile& file = journal.files[i];
    const std::vector<std::string> parts = splitPath(file.target);
    if (parts.empty()) continue;
    const Result<int> parent = dirs.parentOf(parts);
    if (!parent) {
      problems.push_back({i, parent.reason()});
      continue;
    }
    if (::renameat(work, file.staged.c_str(), *parent, parts.back().c_str()) != 0) {
      if (errno != ENOENT) problems.push_back({i, "cannot move the file into place: " + errnoText(errno)});
      continue;  // ENOENT: moved already, before a crash
    }
    if (afterStep) afterStep();
  }
}

}  // namespace kelo::install
