/*
 * Turns a template folder into a zip archive, optionally ending in a signed manifest. writeZip
 * collects and sorts the folder's entries, streams each file into a temporary archive while
 * hashing it, adds the generated files, signs the list of names and hashes, and renames the result
 * into place. The first failure stops further entries, but the archive is still closed and the
 * temporary file removed. zipBytes wraps this for callers that want the archive in memory, and the
 * name and folder helpers decide which folder a package name stands for.
 */
#include "server/PackageWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <minizip/zip.h>
#include <nlohmann/json.hpp>

#include "sdk/package/PackageManifest.h"

namespace kelo {

namespace fs = std::filesystem;

namespace {

// Unix mode in the high 16 bits of the external attributes; 0x10 marks an
// MS-DOS directory. "Made by" Unix (3) so readers honour the mode.
constexpr uLong kVersionMadeBy = (3u << 8) | 20u;
// Bit 11 of an entry's general purpose flags declares its name to be UTF-8.
constexpr uLong kUtf8NamesFlag = 1u << 11;

// The month stays zero-based as in struct tm, while the year is passed in full: tm_year 124
// becomes 2024. A modification time of 0 falls before 1980 and becomes 1 January 1980, the month
// coming from the zero initialisation; the day must be set because days start at 1.
tm_zip zipDate(time_t when) {
  struct tm local {};
  localtime_r(&when, &local);
  tm_zip date{};
  if (local.tm_year + 1900 < 1980) {  // the zip format starts in 1980
    date.tm_year = 1980;
    date.tm_mday = 1;
    return date;
  }
  date.tm_sec = static_cast<uInt>(local.tm_sec);
  date.tm_min = static_cast<uInt>(local.tm_min);
  date.tm_hour = static_cast<uInt>(local.tm_hour);
  date.tm_mday = static_cast<uInt>(local.tm_mday);
  date.tm_mon = static_cast<uInt>(local.tm_mon);
  date.tm_year = static_cast<uInt>(local.tm_year + 1900);
  return date;
}

// The stat result is kept from the collecting pass, so addEntry takes the entry's date from it
// without asking the file system again.
struct Item {
  fs::path path;
  std::string name;  // relative, with "/" separators
  bool directory;
  struct stat st;
};

// Lists the folder recursively, then sorts by relative name, so that the archive's order does not
// depend on the order in which the file system returns entries. A folder's name is a prefix of the
// names below it and so sorts first: "css" comes before "css/site.css".
bool collect(const fs::path& root, std::vector<Item>& items, std::string* error) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  if (ec) {
    *error = "cannot read " + root.string() + ": " + ec.message();
    return false;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) {
      *error = "cannot read " + root.string() + ": " + ec.message();
      return false;
    }
    struct stat st {};
    // lstat reports a link as a link; stat would describe its target, and the check below would
    // let it through.
    if (lstat(it->path().c_str(), &st) != 0) continue;
    bool isDir = S_ISDIR(st.st_mode);
    if (!isDir && !S_ISREG(st.st_mode)) {  // links, sockets, devices: not packed
      if (S_ISLNK(st.st_mode)) it.disable_recursion_pending();
      continue;
    }
    std::string rel = it->path().lexically_relative(root).generic_string();
    items.push_back(Item{it->path(), rel, isDir, st});
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
  return true;
}

// Reads the source once and feeds the same buffer to the hash and to the archive, so the hash in
// the manifest describes exactly the bytes that were packed, even if the file changes afterwards.
// For a directory only a header is written and the hash is empty.
bool addEntry(zipFile zip, const std::string& name, const struct stat& st, bool directory, const fs::path& source,
              std::string* error, std::string& sha256) {
  zip_fileinfo info{};
  info.tmz_date = zipDate(st.st_mtime);
  // Permissions are fixed rather than copied from the source: a directory gets mode 040755, giving
  // 0x41ED0010 with the MS-DOS bit, and a file 0100644, giving 0x81A40000.
  info.external_fa = (static_cast<uLong>(directory ? (S_IFDIR | 0755) : (S_IFREG | 0644)) << 16) |
                     (directory ? 0x10u : 0u);
  // Directories use method 0 (stored), having no data to compress. The negative window bits select
  // raw deflate without a zlib header, as zip entries need.
  int rc = zipOpenNewFileInZip4(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                directory ? 0 : Z_DEFLATED, directory ? 0 : Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kVersionMadeBy, kUtf8NamesFlag);
  if (rc != ZIP_OK) {
    *error = "cannot add entry " + name;
    return false;
  }
  bool ok = true;
  Sha256Stream sha;
  if (!directory) {
    std::ifstream in(source, std::ios::binary);
    if (!in) {
      *error = "cannot read " + source.string();
      ok = false;
    }
    char buffer[16384];
    // The last, short read sets the stream's fail state but still delivers bytes, so gcount
    // decides what is used. A file of 20000 bytes comes as 16384 and then 3616, after which the
    // loop ends.
    while (ok && in) {
      in.read(buffer, sizeof buffer);
      std::streamsize n = in.gcount();
      if (n > 0) sha.update(buffer, static_cast<std::size_t>(n));
      if (n > 0 && zipWriteInFileInZip(zip, buffer, static_cast<unsigned>(n)) != ZIP_OK) {
        *error = "cannot write entry " + name;
        ok = false;
      }
    }
    // Reaching the end of the file sets failbit too, so only badbit tells a real read error.
    if (ok && in.bad()) {
      *error = "cannot read " + source.string();
      ok = false;
    }
  }
  // The entry is closed even after a failure; testing ok second keeps the earlier, more exact
  // error message.
  if (zipCloseFileInZip(zip) != ZIP_OK && ok) {
    *error = "cannot finish entry " + name;
    ok = false;
  }
  sha256 = directory ? std::string() : sha.hex();
  return ok;
}

// Adds content held in memory as one regular file entry. The date comes from the caller because
// there is no file to take it from. The entry is closed only if it was opened, also when writing
// into it failed.
bool addGeneratedEntry(zipFile zip, const std::string& name, const std::string& content, time_t mtime,
                       std::string* error) {
  zip_fileinfo info{};
  info.tmz_date = zipDate(mtime);
  info.external_fa = static_cast<uLong>(S_IFREG | 0644) << 16;
  int rc = zipOpenNewFileInZip4(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                kVersionMadeBy, kUtf8NamesFlag);
  bool ok = rc == ZIP_OK &&
            zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size())) == ZIP_OK;
  if (rc == ZIP_OK && zipCloseFileInZip(zip) != ZIP_OK) ok = false;
  if (!ok) *error = "cannot add entry " + name;
  return ok;
}

std::string sha256Of(const std::string& content) {
  Sha256Stream sha;
  sha.update(content.data(), content.size());
  return sha.hex();
}

}  // namespace

// Takes the top level only, without subfolders. A folder that cannot be opened gives an empty
// list, so a templates folder without common files still packs. Sorting keeps the entry order
// stable from one build to the next.
std::vector<GeneratedFile> PackageWriter::commonFiles(const std::string& commonDir) {
  std::vector<GeneratedFile> files;
  std::error_code ec;
  fs::path dir = commonDir;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    // is_regular_file follows links, so links need the separate test to be kept out.
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.bad()) files.push_back({entry.path().filename().string(), std::move(content)});
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return files;
}

// Dumping the URL as JSON adds the quotes and escapes what would end the string early: the value
// abc gives window.KELO_API = "abc"; and a quote inside it becomes \".
GeneratedFile PackageWriter::configScript(const std::string& apiBaseUrl) {
  return {"config.js", "window.KELO_API = " + nlohmann::json(apiBaseUrl).dump() + ";\n"};
}

// The ranges are spelled out so that the result does not depend on the locale. Without "/" and "."
// a name cannot lead out of the templates folder, and without "@" it cannot be taken for a
// versioned folder.
bool PackageWriter::isSafePackageName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Splits at the last "@": "shop@12" is split into "shop" and the version text "12". With "a@b@3"
// the name part would be "a@b", which isSafePackageName refuses, so the result is empty.
std::optional<std::pair<std::string, std::uint64_t>> PackageWriter::versionedFolderName(const std::string& folderName) {
  const std::size_t at = folderName.rfind('@');
  if (at == std::string::npos) return std::nullopt;
  std::string name = folderName.substr(0, at);
  auto version = PackageManifest::parseVersion(std::string_view(folderName).substr(at + 1));
  if (!version || !isSafePackageName(name)) return std::nullopt;
  return std::make_pair(std::move(name), *version);
}

// Versions are compared as numbers, so 10 wins over 9, which a text comparison would reverse. Any
// versioned folder goes before the plain one, whatever its version. The name is checked first
// because it becomes part of a path below.
std::optional<PackageFolder> PackageWriter::newestFolder(const std::string& templatesDir, const std::string& name) {
  if (!isSafePackageName(name)) return std::nullopt;
  std::optional<PackageFolder> newest;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(templatesDir, ec)) {
    auto versioned = versionedFolderName(entry.path().filename().string());
    if (!versioned || versioned->first != name || !entry.is_directory(ec)) continue;
    // Dereferencing the version is valid here, since this loop stores only folders that have one.
    if (!newest || *newest->version < versioned->second) newest = PackageFolder{entry.path().string(), versioned->second};
  }
  if (newest) return newest;
  const std::string plain = templatesDir + "/" + name;
  struct stat st {};
  if (stat(plain.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return PackageFolder{plain, std::nullopt};
}

bool PackageWriter::writeZip(const std::string& sourceDir, const std::string& packageName,
                             const std::string& zipPath, std::string* error, std::vector<PackageEntry>* entries,
                             const std::vector<GeneratedFile>& generated, const std::string& signingKey,
                             std::optional<std::uint64_t> version) {
  std::string ignored;
  // From here on error is never null, so the helpers can write to it without a check.
  if (!error) error = &ignored;
  if (!isSafePackageName(packageName)) {
    *error = "package name must be 1 to 64 of A-Z a-z 0-9 _ -: " + packageName;
    return false;
  }
  if (version && signingKey.empty()) {
    *error = "a package version is carried by the signature: it needs a package signing key";
    return false;
  }
  struct stat rootStat {};
  if (stat(sourceDir.c_str(), &rootStat) != 0 || !S_ISDIR(rootStat.st_mode)) {
    *error = "not a directory: " + sourceDir;
    return false;
  }
  std::vector<Item> items;
  if (!collect(fs::path(sourceDir), items, error)) return false;

  // Written beside the target and renamed into place: no partial archive is left.
  std::string tmpPath = zipPath + ".tmp-XXXXXX";
  // mkstemp replaces the X characters in place and creates the file, so tmpPath holds the real
  // name only after this call. The descriptor is not needed, as minizip opens the file by its
  // path.
  int fd = mkstemp(tmpPath.data());
  if (fd < 0) {
    *error = "cannot create " + zipPath;
    return false;
  }
  close(fd);
  zipFile zip = zipOpen64(tmpPath.c_str(), APPEND_STATUS_CREATE);
  if (!zip) {
    unlink(tmpPath.c_str());
    *error = "cannot create " + zipPath;
    return false;
  }
  // Two lists grow side by side: written is for the caller, signedEntries adds the hashes the
  // manifest is made from. The manifest itself enters only the first, as it cannot contain its own
  // hash.
  std::vector<PackageEntry> written;
  std::vector<ManifestEntry> signedEntries;
  std::string sha256;
  bool ok = addEntry(zip, packageName + "/", rootStat, true, {}, error, sha256);
  if (ok) written.push_back({packageName + "/", true});
  if (ok) signedEntries.push_back({packageName + "/", true, ""});
  for (auto& item : items) {
    if (!ok) break;
    // Everything sits below the package name, and a trailing "/" marks a directory: item "css" of
    // package "shop" becomes "shop/css/".
    std::string name = packageName + "/" + item.name + (item.directory ? "/" : "");
    ok = addEntry(zip, name, item.st, item.directory, item.path, error, sha256);
    if (ok) written.push_back({name, item.directory});
    if (ok) signedEntries.push_back({name, item.directory, sha256});
  }
  for (const auto& file : generated) {
    if (!ok) break;
    std::string name = packageName + "/" + file.name;
    // Generated files have no date of their own and take the source folder's, so repacking an
    // unchanged folder does not bring in the current time.
    ok = addGeneratedEntry(zip, name, file.content, rootStat.st_mtime, error);
    if (ok) written.push_back({name, false});
    if (ok) signedEntries.push_back({name, false, sha256Of(file.content)});
  }
  // The signed manifest goes last: it covers every entry before it.
  if (ok && !signingKey.empty()) {
    auto manifest = PackageManifest::sign(packageName, signedEntries, signingKey, *error, version);
    const std::string name = PackageManifest::entryName(packageName);
    // If signing gave no manifest, the archive fails as a whole rather than going out unsigned.
    ok = manifest && addGeneratedEntry(zip, name, *manifest, rootStat.st_mtime, error);
    if (ok) written.push_back({name, false});
  }
  // Runs after a failure as well, because zipClose also releases the handle. It must come before
  // the rename, since it writes the central directory without which the file is no readable zip.
  if (zipClose(zip, nullptr) != ZIP_OK && ok) {
    *error = "cannot finish " + zipPath;
    ok = false;
  }
  if (ok && std::rename(tmpPath.c_str(), zipPath.c_str()) != 0) {
    *error = "cannot write " + zipPath;
    ok = false;
  }
  if (!ok) {
    unlink(tmpPath.c_str());
    return false;
  }
  // Filled on success only; after a failure the caller's list is untouched.
  if (entries) *entries = std::move(written);
  return true;
}

// Each call gets its own temporary folder, so parallel calls for one package do not collide. The
// folder is removed whether packing succeeded or not, and an empty result means failure, with
// *error set if the caller passed one.
std::optional<std::string> PackageWriter::zipBytes(const std::string& sourceDir, const std::string& packageName,
                                                   std::string* error, const std::vector<GeneratedFile>& generated,
                                                   const std::string& signingKey, std::optional<std::uint64_t> version) {
  std::string dir = fs::temp_directory_path().string() + "/kelo-pack-XXXXXX";
  if (!mkdtemp(dir.data())) {
    if (error) *error = "cannot create a temporary folder";
    return std::nullopt;
  }
  // A name that fails the check is kept out of the path; writeZip then refuses it with its own
  // message.
  std::string path = dir + "/" + (isSafePackageName(packageName) ? packageName : "package") + ".zip";
  std::optional<std::string> bytes;
  if (writeZip(sourceDir, packageName, path, error, nullptr, generated, signingKey, version)) {
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
      if (error) *error = "cannot read " + path;
    } else {
      bytes = std::move(data);
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return bytes;
}

}  // namespace kelo
