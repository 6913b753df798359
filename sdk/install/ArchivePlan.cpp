/*
 * Walks the central directory of an opened zip and decides, without writing anything, what an
 * install into the Documents folder would create. Each entry ends up planned, skipped with a
 * reason, or refused together with the whole archive. An entry's name is checked first, then its
 * target against the disk and the entries planned earlier, and for a file its sizes and data
 * position. Data ranges are gathered on the way and compared after the last entry, so a plan
 * counts only once the walk has finished and its error is empty.
 */
#include "sdk/install/ArchivePlan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "sdk/install/InstallFiles.h"
#include "sdk/install/PackageVersions.h"

namespace kelo::install {
namespace {

// The name length field of a zip entry has 16 bits, so a name has at most 65535 bytes and fits
// whole.
constexpr std::size_t kMaxNameBytes = 0x10000;
constexpr uLong kEncryptedFlag = 1;

// The entry date (minizip: full year, month counted from 0) as a time in the
// local time zone; false when the fields are out of range.
bool entryTime(const tm_unz& date, std::time_t& out) {
  // The day is not checked against the month: 31 February passes here, and mktime turns it into an
  // early March date.
  if (date.tm_mon > 11 || date.tm_mday < 1 || date.tm_mday > 31 || date.tm_hour > 23 || date.tm_min > 59 ||
      date.tm_sec > 60 || date.tm_year < 1900 || date.tm_year > 9999)
    return false;
  std::tm t{};
  t.tm_year = static_cast<int>(date.tm_year) - 1900;
  t.tm_mon = static_cast<int>(date.tm_mon);  // struct tm counts months from 0 as well
  t.tm_mday = static_cast<int>(date.tm_mday);
  t.tm_hour = static_cast<int>(date.tm_hour);
  t.tm_min = static_cast<int>(date.tm_min);
  t.tm_sec = static_cast<int>(date.tm_sec);
  // A negative value lets mktime work out whether daylight saving applied on that date.
  t.tm_isdst = -1;
  std::time_t value = std::mktime(&t);
  if (value == static_cast<std::time_t>(-1)) return false;
  out = value;
  return true;
}

// Whether each entry's target can be written, judged against the disk and
// against the entries planned before it (a file planned at a path blocks a
// folder there, and the other way round).
class TargetCheck {
 public:
  // Borrows the descriptor of the Documents folder. Paths given to it are relative to that folder,
  // and it is not closed here.
  explicit TargetCheck(int documents) : documents_(documents) {}

  // False with `reason` when the entry is skipped; false with `failure` when
  // the install cannot go on.
  bool allow(const EntryName& name, std::string& reason, std::string& failure) {
    // The components that must be folders: 2 for the file "a/b/c.txt" as well as for the directory
    // "a/b".
    const std::size_t dirCount = name.isDirectory ? name.components.size() : name.components.size() - 1;
    std::string path, deepestExisting = ".";
    std::vector<std::string> newDirs;
    bool inNewFolder = false;  // nothing below a folder still to be made is on the disk
    for (std::size_t i = 0; i < dirCount; ++i) {
      path += (i ? "/" : "") + name.components[i];
      if (plannedFiles_.count(path))
        return skip(reason, "path goes through " + name.components[i] + ", which is not a directory");
      if (plannedDirs_.count(path)) {
        inNewFolder = true;
        continue;
      }
      // Once one folder is missing, those below it need no disk lookup. With only "a" on disk,
      // "a/b/c/d.txt" gives the new folders "a/b" and "a/b/c", and "a" stays the deepest existing
      // one.
      if (inNewFolder) {
        newDirs.push_back(path);
        continue;
      }
      switch (state(path)) {
        case State::Link:
          return skip(reason, "path goes through the symbolic link " + name.components[i]);
        case State::File:
        case State::Other:
          return skip(reason, "path goes through " + name.components[i] + ", which is not a directory");
        case State::Directory:
          deepestExisting = path;
          break;
        case State::Missing:
          newDirs.push_back(path);
          inNewFolder = true;
          break;
      }
    }
    if (!name.isDirectory) {
      path += (dirCount ? "/" : "") + name.components.back();
      if (plannedDirs_.count(path)) return skip(reason, "target is a directory");
      // A file already planned at this path passed the disk check then, so a duplicate name is
      // accepted again. A regular file on disk is also accepted as a target.
      const State leaf = inNewFolder || plannedFiles_.count(path) ? State::Missing : state(path);
      if (leaf == State::Link) return skip(reason, "target is a symbolic link");
      if (leaf == State::Directory) return skip(reason, "target is a directory");
      if (leaf == State::Other) return skip(reason, "target is not a regular file");
    }
    // Only the deepest existing folder needs write permission, as the others are still to be made.
    // A directory entry whose folders all exist changes nothing and is not tested.
    if ((!newDirs.empty() || !name.isDirectory) && !writable(deepestExisting, failure)) return false;
    // Recorded only after every check has passed, so a skipped entry leaves nothing behind that
    // could block a later one.
    for (auto& dir : newDirs) plannedDirs_.insert(std::move(dir));
    if (!name.isDirectory) plannedFiles_.insert(path);
    return true;
  }

 private:
  enum class State { Missing, Directory, File, Link, Other };

  static bool skip(std::string& reason, std::string why) {
    reason = std::move(why);
    return false;
  }

  // Looks at the last component itself, not at what a link points to. The folders above it have
  // been checked by the caller's walk from the top. Answers are kept for the whole plan, which
  // holds because planning does not change the disk.
  State state(const std::string& path) {
    auto it = disk_.find(path);
    if (it != disk_.end()) return it->second;
    struct stat st {};
    State s = State::Missing;
    if (::fstatat(documents_, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      s = S_ISLNK(st.st_mode) ? State::Link
          : S_ISDIR(st.st_mode) ? State::Directory
          : S_ISREG(st.st_mode) ? State::File
                                : State::Other;
    return disk_.emplace(path, s).first->second;
  }

  // Creating a name in a folder takes both write and search permission. A folder is noted before
  // it is tested, so a second call returns true without testing; that works because a failure here
  // ends the whole plan.
  bool writable(const std::string& dir, std::string& failure) {
    if (!checkedWritable_.insert(dir).second) return true;
    if (::faccessat(documents_, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return true;
    failure = "cannot write into " + (dir == "." ? std::string("Documents") : dir) + ": " + errnoText(errno);
    return false;
  }

  int documents_;
  std::map<std::string, State> disk_;
  // plannedDirs_ holds just the folders that were missing from the disk, which is why finding a
  // path in it means nothing below is on the disk either.
  std::set<std::string> plannedFiles_, plannedDirs_, checkedWritable_;
};

// The work folder, the version record and the temporary files beside
// Documents' own files belong to the installer (the next start removes the
// temporary ones).
bool isReserved(const EntryName& name) {
  // Only the first component counts: the same name deeper in a folder is not reserved. Needs at
  // least one component.
  return isInstallerName(name.components.front());
}

// Lengths are in bytes, not characters, so a name in a multi-byte script reaches the limit with
// fewer letters.
bool fitsTheFileSystem(const EntryName& name) {
  for (const auto& part : name.components)
    if (part.size() > NAME_MAX) return false;
  return name.relativePath().size() < PATH_MAX - 64;  // room for the Documents path
}

// Half-open range of an entry's packed bytes in the archive: `end` is the first byte after them.
// `entry` is an index into the plan's entries.
struct DataRange {
  std::uint64_t start, end;
  std::size_t entry;
};

// Good for one run, since the plan is moved out at the end. Keeps a reference to the limits, which
// must outlive it.
class Planner {
 public:
  Planner(unzFile zip, int documents, const InstallLimits& limits)
      : zip_(zip), limits_(limits), targets_(documents), nameBuffer_(kMaxNameBytes + 1) {}

  ArchivePlan run() {
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip_, &global) != UNZ_OK) return refuse("cannot read the archive's directory");
    if (global.number_entry > limits_.maxEntries) return tooManyEntries();
    // An empty archive has no first entry to go to, so it counts as finished at once and gives an
    // empty plan without an error.
    int status = global.number_entry == 0 ? UNZ_END_OF_LIST_OF_FILE : unzGoToFirstFile(zip_);
    for (; status == UNZ_OK; status = unzGoToNextFile(zip_)) {
      // Counted again during the walk, so that the limit does not rest on the number the archive
      // states. Skipped entries count too.
      if (plan_.entries.size() >= limits_.maxEntries) return tooManyEntries();
      if (!planEntry()) return std::move(plan_);
    }
    if (status != UNZ_END_OF_LIST_OF_FILE) return refuse("cannot read the archive's directory");
    if (!checkOverlaps()) return std::move(plan_);
    return std::move(plan_);
  }

 private:
  ArchivePlan refuse(std::string why) {
    plan_.error = std::move(why);
    return std::move(plan_);
  }
  ArchivePlan tooManyEntries() {
    return refuse("more than " + std::to_string(limits_.maxEntries) + " entries (install_max_entries)");
  }
  // `entry` must be an element of plan_.entries, not a copy: its index is worked out from its
  // address.
  bool fail(const InstallEntryReport& entry, const std::string& why) {
    plan_.error = entry.name + ": " + why;
    plan_.failedEntry = static_cast<std::size_t>(&entry - plan_.entries.data());
    return false;
  }

  // Adds the current entry to the plan; false when the archive is refused.
  bool planEntry() {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip_, &info, nameBuffer_.data(), static_cast<uLong>(kMaxNameBytes), nullptr, 0,
                                nullptr, 0) != UNZ_OK) {
      plan_.error = "cannot read an entry's information";
      return false;
    }
    // minizip adds no terminator when the name fills the space it was given, so one is set here.
    nameBuffer_[std::min<std::size_t>(info.size_filename, kMaxNameBytes)] = '\0';
    plan_.entries.emplace_back();
    InstallEntryReport& entry = plan_.entries.back();
    entry.name.assign(nameBuffer_.data(), std::strlen(nameBuffer_.data()));

    // The upper 16 bits of the external attributes hold the Unix mode: 0xA1FF0000 gives 0xA1FF,
    // whose type bits 0xA000 mean a symbolic link.
    const unsigned long unixType = (info.external_fa >> 16) & S_IFMT;
    // strlen stops at the first NUL, so a 10-byte name "a.txt", NUL, ".exe" comes out with 5 bytes
    // and is caught by the difference.
    if (entry.name.size() != info.size_filename) {
      entry.reason = "name holds a NUL character";
      return true;
    }
    if (unixType == S_IFLNK) {
      entry.reason = "symbolic link entry";
      return true;
    }
    Result<EntryName> named = parseEntryName(entry.name);
    if (!named) {
      entry.reason = named.reason();
      return true;
    }
    const EntryName& parsed = *named;
    if (isReserved(parsed)) {
      entry.reason = "name reserved for the installer";
      return true;
    }
    if (!fitsTheFileSystem(parsed)) {
      entry.reason = "name too long";
      return true;
    }
    std::string failure;
    // An empty `failure` means that just this entry is skipped and the walk goes on; otherwise the
    // archive is refused.
    if (!targets_.allow(parsed, entry.reason, failure)) {
      if (failure.empty()) return true;
      entry.reason = failure;
      return fail(entry, failure);
    }
    entry.outcome = InstallEntryReport::Outcome::Written;
    if (parsed.isDirectory) {
      entry.reason = "directory";
      plan_.directories.push_back(parsed.relativePath());
      return true;
    }
    entry.reason = "file";
    return planFile(info, parsed);
  }

  bool planFile(const unz_file_info64& info, const EntryName& parsed) {
    const InstallEntryReport& entry = plan_.entries.back();
    if (info.flag & kEncryptedFlag) return fail(entry, "encrypted entry");
    if (info.compression_method != 0 && info.compression_method != Z_DEFLATED)
      return fail(entry, "unsupported compression method " + std::to_string(info.compression_method));
    if (info.compression_method == 0 && info.compressed_size != info.uncompressed_size)
      return fail(entry, "stored entry whose sizes disagree");
    // Multiplying instead of dividing also covers a packed size of 0. With a ratio limit of 100,
    // 1,000 packed bytes may unpack to 100,000. Files up to ratioFreeBytes are exempt.
    if (info.uncompressed_size > limits_.ratioFreeBytes &&
        static_cast<double>(info.uncompressed_size) > static_cast<double>(info.compressed_size) * limits_.maxRatio)
      return fail(entry, "compression ratio over " + std::to_string(static_cast<long long>(limits_.maxRatio)) +
                             " (install_max_ratio)");
    plan_.totalBytes += info.uncompressed_size;
    // The size is tested alone as well, so that a huge one cannot hide behind a sum that has
    // wrapped round.
    if (info.uncompressed_size > limits_.maxBytes || plan_.totalBytes > limits_.maxBytes)
      return fail(entry, "the package unpacks to more than " + std::to_string(limits_.maxBytes) +
                             " bytes (install_max_bytes)");

    PlannedFile file;
    file.entry = plan_.entries.size() - 1;
    file.size = info.uncompressed_size;
    file.packedSize = info.compressed_size;
    file.crc = static_cast<std::uint32_t>(info.crc);
    file.deflated = info.compression_method == Z_DEFLATED;
    file.dated = datedTime(info, file.modified);
    file.target = parsed.relativePath();
    // Opening the entry checks its local header against the directory and
    // tells where its data starts.
    int method = 0, level = 0;
    // The last argument asks for raw mode, without decompression. Nothing has been read when the
    // position is taken, so it is the first byte of the packed data.
    if (unzOpenCurrentFile2(zip_, &method, &level, 1) != UNZ_OK) return fail(entry, "cannot open the entry");
    file.dataStart = unzGetCurrentFileZStreamPos64(zip_);
    unzCloseCurrentFile(zip_);
    ranges_.push_back({file.dataStart, file.dataStart + file.packedSize, file.entry});
    plan_.files.push_back(std::move(file));
    return true;
  }

  // Entries often share a timestamp, so each distinct DOS date is converted once. Dates out of
  // range are remembered too, as false with time 0.
  bool datedTime(const unz_file_info64& info, std::time_t& out) {
    auto it = times_.find(info.dosDate);
    if (it == times_.end()) {
      std::time_t t = 0;
      bool ok = entryTime(info.tmu_date, t);
      it = times_.emplace(info.dosDate, std::make_pair(ok, t)).first;
    }
    out = it->second.second;
    return it->second.first;
  }

  // Entries whose data share bytes would unpack one stream many times.
  bool checkOverlaps() {
    // Once sorted by start, comparing neighbours is enough: if a range reaches into a later one,
    // it also reaches into the next. Ranges 100-150 and 150-200 pass, while 100-150 and 140-200
    // are refused. With equal starts the entry later in the archive is the one reported.
    std::stable_sort(ranges_.begin(), ranges_.end(),
                     [](const DataRange& a, const DataRange& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < ranges_.size(); ++i)
      if (ranges_[i].start < ranges_[i - 1].end)
        return fail(plan_.entries[ranges_[i].entry],
                    "its data overlaps the data of " + plan_.entries[ranges_[i - 1].entry].name);
    return true;
  }

  unzFile zip_;
  const InstallLimits& limits_;
  TargetCheck targets_;
  std::vector<char> nameBuffer_;
  ArchivePlan plan_;
  std::vector<DataRange> ranges_;
  std::map<uLong, std::pair<bool, std::time_t>> times_;
};

}  // namespace

// Moves the current entry of `zip` and leaves both `zip` and `documents` open for the caller. The
// plan describes the disk as it was during this call.
ArchivePlan planArchive(unzFile zip, int documents, const InstallLimits& limits) {
  return Planner(zip, documents, limits).run();
}

}  // namespace kelo::install
