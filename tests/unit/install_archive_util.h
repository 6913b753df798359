/*
 * Turns lists of entries into zip archives, reads archives back, and describes folders as plain
 * values that tests can compare. writeZip makes an archive on disk, and zipBytes uses it with a
 * scratch file to return the archive as a string. ZipBytes takes such a string and patches its
 * headers or adds directory records, so that the directory no longer matches the data. Its edits
 * start from the position of the end record, which has to be kept right whenever the length
 * changes.
 */
#pragma once
// Helpers for the package install tests: zip archives built with minizip's
// writer (any name, date or unix mode), the tree below a folder.
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"

namespace install_test {

namespace fs = std::filesystem;

struct Date {
  int year = 2020, month = 1, day = 1, hour = 0, minute = 0, second = 0;  // calendar month, 1..12
  // The same wall-clock time in the local time zone.
  std::time_t local() const {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so January 2020 is stored as 120 and 0.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applies; with 0, a summer
    // time would come out shifted where clocks change.
    t.tm_isdst = -1;
    return std::mktime(&t);
  }
};

struct Entry {
  std::string name;
  std::string content;
  Date date{};
  // Octal for a regular file with rw-r--r--. Entries whose names end in a slash get it as well
  // unless a mode is given.
  unsigned unixMode = 0100644;  // S_IFLNK | 0777 for a symbolic link
  bool stored = false;          // no compression (bytes appear as they are)
};

inline void writeZip(const std::string& path, const std::vector<Entry>& entries) {
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zf) throw std::runtime_error("cannot create " + path);
  for (const Entry& e : entries) {
    zip_fileinfo info{};
    // minizip takes the full year here but counts months from 0, unlike std::tm above, whose year
    // starts at 1900.
    info.tmz_date.tm_year = static_cast<uInt>(e.date.year);
    info.tmz_date.tm_mon = static_cast<uInt>(e.date.month - 1);
    info.tmz_date.tm_mday = static_cast<uInt>(e.date.day);
    info.tmz_date.tm_hour = static_cast<uInt>(e.date.hour);
    info.tmz_date.tm_min = static_cast<uInt>(e.date.minute);
    // The zip format keeps seconds in steps of two, so an odd second does not come back exactly.
    info.tmz_date.tm_sec = static_cast<uInt>(e.date.second);
    // The unix mode sits in the upper 16 bits of the external attributes: 0100644 is 0x81A4 and
    // becomes 0x81A40000.
    info.external_fa = static_cast<uLong>(e.unixMode) << 16;
    const int method = e.stored ? 0 : Z_DEFLATED;
    // The 3 in the upper byte of the "made by" value marks a Unix archive, which tells readers to
    // look for the mode set above. The negative window size asks for raw deflate data without a
    // zlib header, as zip requires.
    if (zipOpenNewFileInZip4(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                             e.stored ? 0 : Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                             nullptr, 0, (3 << 8) | 20, 0) != ZIP_OK)
      throw std::runtime_error("cannot add " + e.name);
    if (!e.content.empty()) zipWriteInFileInZip(zf, e.content.data(), static_cast<unsigned>(e.content.size()));
    zipCloseFileInZip(zf);
  }
  // Closing writes the central directory; before that the file is not a readable archive.
  zipClose(zf, nullptr);
}

inline std::string zipBytes(const std::vector<Entry>& entries, const std::string& scratchPath) {
  // Any file already at scratchPath is overwritten, and the path is gone afterwards.
  writeZip(scratchPath, entries);
  std::ifstream in(scratchPath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  fs::remove(scratchPath);
  return s.str();
}

using kelo::test::readFile;
using kelo::test::writeFile;

// Every entry of a zip archive, in archive order.
inline std::vector<Entry> entriesOf(const std::string& zipPath) {
  std::vector<Entry> entries;
  unzFile zip = unzOpen64(zipPath.c_str());
  // An archive that cannot be opened gives the same empty list as one without entries.
  if (!zip) return entries;
  for (int s = unzGoToFirstFile(zip); s == UNZ_OK; s = unzGoToNextFile(zip)) {
    char name[1024];
    unz_file_info64 info{};
    unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    // Only name and content are filled in; date, mode and stored keep their defaults and say
    // nothing about the archive.
    Entry entry;
    entry.name = name;
    unzOpenCurrentFile(zip);
    char buffer[4096];
    for (int n; (n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0;) entry.content.append(buffer, n);
    unzCloseCurrentFile(zip);
    entries.push_back(entry);
  }
  unzClose(zip);
  return entries;
}

inline std::time_t mtimeOf(const fs::path& path) {
  struct stat st {};
  // lstat gives the time of a symbolic link itself, not of its target. A path that cannot be
  // examined gives -1.
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return st.st_mtime;
}

// Every path below root, relative, sorted.
inline std::vector<std::string> listTree(const fs::path& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    out.push_back(fs::relative(it->path(), root).string());
  // Directory iteration has no fixed order, so sorting is what makes two lists comparable.
  std::sort(out.begin(), out.end());
  return out;
}

// A scratch folder removed at the end of the test.
struct ScratchDir : kelo::test::TempFolder {
  ScratchDir() : TempFolder("kelo-install") {}
};

}  // namespace install_test

namespace install_test {

// A zip archive's bytes with its central directory laid open, for making
// archives no honest writer makes (no zip64, no comment).
class ZipBytes {
 public:
  explicit ZipBytes(std::string bytes) : bytes_(std::move(bytes)) {
    // Searched from the back, because the end record comes last and the same four bytes may also
    // occur in file data.
    eocd_ = bytes_.rfind(std::string("PK\x05\x06", 4));
    if (eocd_ == std::string::npos) throw std::runtime_error("no end of central directory");
  }
  const std::string& bytes() const { return bytes_; }

  // Field offsets in a central record and in a local header.
  enum Field { Crc, PackedSize, Size };

  void setField(const std::string& name, Field field, std::uint32_t value) {
    const std::size_t central = centralRecord(name);
    // Indexed by Field, so both arrays must follow the order of the enum: PackedSize is 1 and
    // selects offsets 20 and 18.
    static const std::size_t centralAt[] = {16, 20, 24}, localAt[] = {14, 18, 22};
    put32(central + centralAt[field], value);
    // Offset 42 of a central record holds the position of the local header, so both copies of the
    // field change and still agree with each other.
    put32(get32(central + 42) + localAt[field], value);
  }
  std::uint32_t field(const std::string& name, Field field) const {
    static const std::size_t centralAt[] = {16, 20, 24};
    return get32(centralRecord(name) + centralAt[field]);
  }

  // Adds central records named `names` that point at the data of `source`.
  void alias(const std::string& source, const std::vector<std::string>& names) {
    const std::size_t central = centralRecord(source);
    // A record is 46 fixed bytes followed by the name, the extra field and the comment.
    const std::size_t length = 46 + get16(central + 28) + get16(central + 30) + get16(central + 32);
    const std::string record = bytes_.substr(central, length);
    std::string added;
    for (const auto& name : names) {
      // The 46 bytes kept include the local header's position, so each new name leads to the same
      // data. The local header still carries the source's name.
      std::string r = record.substr(0, 46) + name;
      // Lengths are little-endian: a name of 300 bytes gives 0x2c, then 0x01.
      r[28] = static_cast<char>(name.size() & 0xff);
      r[29] = static_cast<char>(name.size() >> 8);
      r[30] = r[31] = r[32] = r[33] = 0;  // no extra field, no comment
      added += r;
    }
    bytes_.insert(eocd_, added);
    // The end record has moved back by the inserted bytes, so this must come before the updates
    // below. The directory's start has not moved and needs no change.
    eocd_ += added.size();
    // The end record counts entries twice, for this disk and in total. One entry with three
    // aliases makes both 4.
    put16(eocd_ + 8, static_cast<std::uint16_t>(get16(eocd_ + 8) + names.size()));
    put16(eocd_ + 10, static_cast<std::uint16_t>(get16(eocd_ + 10) + names.size()));
    put32(eocd_ + 12, static_cast<std::uint32_t>(get32(eocd_ + 12) + added.size()));
  }

 private:
  std::size_t centralRecord(const std::string& name) const {
    std::size_t at = get32(eocd_ + 16);
    for (std::uint16_t i = 0, n = get16(eocd_ + 10); i < n; ++i) {
      const std::size_t nameLength = get16(at + 28);
      if (bytes_.compare(at + 46, nameLength, name) == 0 && nameLength == name.size()) return at;
      // The next record starts after this one's three variable parts, whose lengths differ from
      // record to record.
      at += 46 + nameLength + get16(at + 30) + get16(at + 32);
    }
    throw std::runtime_error("no entry " + name);
  }
  std::uint16_t get16(std::size_t at) const {
    // Without the cast to unsigned char, a byte of 0x80 or more could turn negative and spoil the
    // upper bits.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes_[at]) |
                                      static_cast<unsigned char>(bytes_[at + 1]) << 8);
  }
  std::uint32_t get32(std::size_t at) const {
    return get16(at) | static_cast<std::uint32_t>(get16(at + 2)) << 16;
  }
  void put16(std::size_t at, std::uint16_t v) {
    bytes_[at] = static_cast<char>(v & 0xff);
    bytes_[at + 1] = static_cast<char>(v >> 8);
  }
  void put32(std::size_t at, std::uint32_t v) {
    put16(at, static_cast<std::uint16_t>(v & 0xffff));
    put16(at + 2, static_cast<std::uint16_t>(v >> 16));
  }

  std::string bytes_;
  std::size_t eocd_;
};

// Every file below root with its content, for comparing whole trees.
inline std::map<std::string, std::string> treeContents(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    // Folders get a marker so that empty ones count in a comparison. is_directory() follows links,
    // so the second test keeps a link to a folder from being recorded as a folder.
    out[rel] = it->is_directory() && !it->is_symlink() ? std::string("<dir>") : readFile(it->path());
  }
  return out;
}

}  // namespace install_test
