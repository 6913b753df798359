// Archive installation into a temporary Documents. Whatever the archive holds,
// nothing is written outside Documents, no symbolic link, temporary file or
// work folder is left behind, every entry reported as written is there, and an
// install that fails leaves Documents exactly as it was.
//
// The first byte picks how the rest is used:
//   0, 4, ... (byte % 4 == 0)  the archive file as it is
//   odd                        a description of entries from which a well-formed
//         zip is built, so that names, kinds and contents reach the installer:
//         records split by NUL, each "FLAGS NAME \x01 CONTENT" with FLAGS bit 0
//         symbolic link, bit 1 directory attribute, bit 2 stored instead of deflated
//   2, 6, ... (byte % 4 == 2)  a work folder left by a crash: the rest is its
//         journal, beside two staged files "f0" and "f1"; the start-up recovery
//         runs on it. The rest is also read as a version record, which must
//         read back the same once written again.
#include <minizip/zip.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "sdk/install/InstallRecovery.h"
#include "sdk/install/PackageInstaller.h"
#include "sdk/install/PackageVersions.h"

namespace fs = std::filesystem;

namespace {

struct Paths {
  std::string base, documents, archive, sentinel;
};

const Paths& paths() {
  static const Paths p = [] {
    kelo::fuzz::quietLogs();
    Paths p;
    p.base = kelo::fuzz::tempRoot() + "/install";
    p.documents = p.base + "/Documents";
    p.archive = p.base + "/package.zip";
    p.sentinel = p.base + "/outside.txt";
    fs::create_directories(p.base);
    kelo::fuzz::writeFile(p.sentinel, "outside");
    return p;
  }();
  return p;
}

// Builds a zip from the entry description; false when minizip refuses.
bool buildZip(const std::string& path, const std::string& description) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  std::size_t pos = 0;
  int count = 0;
  while (pos < description.size() && count < 16) {
    std::size_t end = description.find('\0', pos);
    if (end == std::string::npos) end = description.size();
    std::string record = description.substr(pos, end - pos);
    pos = end + 1;
    if (record.empty()) continue;
    const unsigned flags = static_cast<unsigned char>(record[0]);
    std::string rest = record.substr(1);
    std::size_t split = rest.find('\x01');
    std::string name = rest.substr(0, split);
    std::string content = split == std::string::npos ? "" : rest.substr(split + 1);
    zip_fileinfo info{};
    unsigned long mode = (flags & 1) ? (S_IFLNK | 0777) : (flags & 2) ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    info.external_fa = mode << 16;
    const int method = (flags & 4) ? 0 : Z_DEFLATED;
    if (zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                            Z_DEFAULT_COMPRESSION) != ZIP_OK)
      break;
    zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size()));
    zipCloseFileInZip(zip);
    ++count;
  }
  return zipClose(zip, nullptr) == ZIP_OK;
}

// Entry names take backslashes as slashes, as the installer does.
std::string withSlashes(std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

// Every path below root with its content (folders as "/").
std::map<std::string, std::string> contents(const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string path = it->path().string();
    out[path] = it->is_symlink() ? "->" : it->is_directory() ? "/" : kelo::fuzz::readFile(path);
  }
  return out;
}

// Whatever the journal says, recovery writes nothing outside Documents and
// leaves no work folder.
void recoverLeftOvers(const Paths& p, const std::string& journal) {
  const std::string work = p.documents + "/.kelo-install";
  fs::create_directories(work);
  kelo::fuzz::writeFile(work + "/journal", journal);
  kelo::fuzz::writeFile(work + "/f0", "staged zero");
  kelo::fuzz::writeFile(work + "/f1", "");
  kelo::recoverPackageInstall(p.documents);
  FUZZ_CHECK(kelo::fuzz::fileHolds(p.sentinel, "outside"));
  FUZZ_CHECK(!fs::exists(fs::symlink_status(work)));
  std::size_t besideDocuments = 0;
  for (const auto& entry : fs::directory_iterator(p.base)) besideDocuments += entry.path() != p.archive ? 1 : 0;
  FUZZ_CHECK(besideDocuments == 2);  // Documents, the sentinel
  for (auto it = fs::recursive_directory_iterator(p.documents); it != fs::recursive_directory_iterator(); ++it)
    FUZZ_CHECK(!it->is_symlink());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Paths& p = paths();
  std::error_code ec;
  fs::remove_all(p.documents, ec);
  fs::remove(p.archive, ec);
  fs::create_directories(p.documents + "/default");
  kelo::fuzz::writeFile(p.documents + "/default/keep.html", "keep");

  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 4 == 2) {
    recoverLeftOvers(p, rest);
    const auto versions = kelo::install::parseVersions(rest);
    FUZZ_CHECK(kelo::install::parseVersions(kelo::install::formatVersions(versions)) == versions);
    return 0;
  }
  if (data[0] & 1) {
    if (!buildZip(p.archive, rest)) return 0;
  } else {
    kelo::fuzz::writeFile(p.archive, rest);
  }

  const auto before = contents(p.documents);
  kelo::InstallOptions options;
  options.limits.maxBytes = 1 << 20;  // small archives reach the limits too
  options.limits.maxEntries = 12;
  options.threads = 2;
  kelo::InstallReport report = kelo::PackageInstaller::install(p.archive, p.documents, options);
  if (!report.installed()) FUZZ_CHECK(contents(p.documents) == before);
  FUZZ_CHECK(!fs::exists(fs::symlink_status(p.documents + "/.kelo-install")));
  // Only the installer writes the version record, and only for a signed package.
  FUZZ_CHECK(!fs::exists(fs::symlink_status(p.documents + "/.kelo-versions")));

  // Nothing outside Documents changed or appeared.
  FUZZ_CHECK(kelo::fuzz::fileHolds(p.sentinel, "outside"));
  std::size_t besideDocuments = 0;
  for (const auto& entry : fs::directory_iterator(p.base)) {
    (void)entry;
    ++besideDocuments;
  }
  FUZZ_CHECK(besideDocuments == 3);  // Documents, the archive, the sentinel
  // No symbolic links and no temporary files inside (unless an entry had that name).
  std::set<std::string> writtenNames;
  for (const auto& entry : report.entries)
    if (entry.written())
      for (const auto& part : fs::path(withSlashes(entry.name))) writtenNames.insert(part.string());
  for (auto it = fs::recursive_directory_iterator(p.documents); it != fs::recursive_directory_iterator(); ++it) {
    FUZZ_CHECK(!it->is_symlink());
    const std::string name = it->path().filename().string();
    FUZZ_CHECK(name.rfind(".kelo-tmp-", 0) != 0 || writtenNames.count(name));
  }
  // A file installed before is replaced or kept, never just lost.
  FUZZ_CHECK(fs::exists(p.documents + "/default/keep.html"));
  std::size_t written = 0;
  for (const auto& entry : report.entries) written += entry.written() ? 1 : 0;
  FUZZ_CHECK(written == report.writtenCount());
  if (!report.archiveOpened) FUZZ_CHECK(report.entries.empty());
  return 0;
}
