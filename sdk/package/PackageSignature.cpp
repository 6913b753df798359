/*
 * Collects the names and digests of what is really in an archive or an installed folder and
 * compares them with a verified manifest. Both checks take the manifest's bytes aside, verify its
 * signature and package name, and only then ask it for the first difference. The archive check
 * reads all entries first, while the folder check verifies the manifest before it walks the files.
 * One byte budget is passed by reference through all reads of a check, so it limits their sum and
 * not each file.
 */
#include "sdk/package/PackageSignature.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "sdk/package/PackageManifest.h"

namespace kelo {

namespace {

namespace fs = std::filesystem;

// A manifest lists a few hundred entries; anything far larger is no manifest.
constexpr std::size_t kMaxManifestSize = 4u * 1024u * 1024u;
// Bytes of a package read for checking; a hostile archive cannot make the
// check inflate without end.
constexpr std::uint64_t kMaxCheckedBytes = 512ull * 1024u * 1024u;

struct ArchiveContents {
  ManifestEntries entries;              // every entry but the manifest
  std::optional<std::string> manifest;  // the manifest entry's bytes
};

// Reads the open entry whole into `keep` (when given) or only its digest.
bool readEntry(unzFile zip, std::uint64_t& budget, std::string* keep, std::string& digest) {
  Sha256Stream sha;
  char buffer[16384];
  for (;;) {
    int n = unzReadCurrentFile(zip, buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) break;
    // Counts inflated bytes as they arrive, not the size the archive declares. Comparing before
    // subtracting keeps the unsigned budget from wrapping round.
    if (static_cast<std::uint64_t>(n) > budget) return false;
    budget -= static_cast<std::uint64_t>(n);
    if (keep) {
      if (keep->size() + static_cast<std::size_t>(n) > kMaxManifestSize) return false;
      keep->append(buffer, static_cast<std::size_t>(n));
    }
    sha.update(buffer, static_cast<std::size_t>(n));
  }
  digest = sha.hex();
  // minizip reports a checksum mismatch only when a fully read entry is closed, so the result of
  // closing is part of the read.
  return unzCloseCurrentFile(zip) != UNZ_CRCERROR;
}

Outcome readArchive(const std::string& path, const std::string& package, ArchiveContents& out) {
  unzFile zip = unzOpen64(path.c_str());
  if (!zip) return Outcome::failure("not a zip archive");
  const std::string manifestName = PackageManifest::entryName(package);
  std::uint64_t budget = kMaxCheckedBytes;
  // A zip name length is a 16-bit field, at most 65535, so the longest name fits with its
  // terminator.
  std::vector<char> nameBuffer(0x10000 + 1);
  Outcome read = Outcome::ok();
  int status = unzGoToFirstFile(zip);
  for (; status == UNZ_OK && read; status = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip, &info, nameBuffer.data(), static_cast<uLong>(nameBuffer.size() - 1), nullptr, 0,
                                nullptr, 0) != UNZ_OK) {
      read = Outcome::failure("an entry of the archive cannot be read");
      break;
    }
    // Built from the stored length and not up to the terminator, so that a NUL inside the name is
    // still there for the next test to find.
    std::string name(nameBuffer.data(), std::min<std::size_t>(info.size_filename, nameBuffer.size() - 1));
    if (name.find('\0') != std::string::npos || name.size() != info.size_filename) {
      read = Outcome::failure("an entry name holds a NUL character");
      break;
    }
    // The map would keep only one of two entries with the same name, leaving the other's bytes
    // uncompared. The manifest is not in the map, so its own optional tells whether it was seen.
    if (name == manifestName ? out.manifest.has_value() : out.entries.count(name) > 0) {
      read = Outcome::failure("entry " + PackageManifest::shownName(name) + " appears twice");
      break;
    }
    const bool isManifest = name == manifestName;
    const bool directory = !name.empty() && name.back() == '/';
    std::string digest, manifest;
    if (unzOpenCurrentFile(zip) != UNZ_OK || !readEntry(zip, budget, isManifest ? &manifest : nullptr, digest)) {
      // A read that stops early returns with the entry still open.
      unzCloseCurrentFile(zip);
      read = Outcome::failure("entry " + PackageManifest::shownName(name) + " cannot be read");
      break;
    }
    if (isManifest)
      out.manifest = std::move(manifest);
    else
      out.entries.emplace(name, ManifestEntry{name, directory, directory ? std::string() : digest});
  }
  // The loop also ends when moving to the next entry fails. Without this test a list cut short
  // would pass as a complete one; an earlier failure keeps its own reason.
  if (read && status != UNZ_END_OF_LIST_OF_FILE) read = Outcome::failure("the archive's entry list cannot be read");
  unzClose(zip);
  return read;
}

Result<PackageManifest> verifiedManifest(const std::optional<std::string>& file, const std::string& package,
                                         std::string_view publicKeyBase64) {
  if (!file) return Outcome::failure("the package is not signed");
  std::string problem;
  auto manifest = PackageManifest::verify(*file, publicKeyBase64, problem);
  if (!manifest) return Outcome::failure(problem);
  // A valid signature alone is not enough: a manifest signed for "maps" also verifies with the key
  // when it is presented for "shop".
  if (manifest->package() != package)
    return Outcome::failure("the signature is for the package " + PackageManifest::shownName(manifest->package()));
  return std::move(*manifest);
}

// A difference between a manifest and what it should cover, as a failure.
Outcome sameAs(const std::optional<std::string>& difference) {
  return difference ? Outcome::failure(*difference) : Outcome::ok();
}

// The file's bytes as a digest, read without following a link in its place.
std::optional<std::string> fileDigest(const fs::path& path, std::uint64_t& budget, std::string* keep = nullptr) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Sha256Stream sha;
  char buffer[16384];
  // Failures are noted here instead of returned, so that each way out of the loop reaches the
  // close below.
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    const auto size = static_cast<std::size_t>(n);
    if (size > budget || (keep && keep->size() + size > kMaxManifestSize)) {
      ok = false;
      break;
    }
    budget -= size;
    if (keep) keep->append(buffer, size);
    sha.update(buffer, size);
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return sha.hex();
}

}  // namespace

Outcome PackageSignature::checkArchive(const std::string& archivePath, const std::string& package,
                                      std::string_view publicKeyBase64, std::optional<std::uint64_t>* version) {
  ArchiveContents contents;
  if (Outcome read = readArchive(archivePath, package, contents); !read) return read;
  auto manifest = verifiedManifest(contents.manifest, package, publicKeyBase64);
  if (!manifest) return manifest.outcome();
  Outcome covered = sameAs(manifest->differenceFrom(contents.entries));
  // Written only on success; after a failure the caller's variable keeps its old value.
  if (covered && version) *version = manifest->version();
  return covered;
}

Outcome PackageSignature::checkInstalled(const std::string& documentsDir, const std::string& package,
                                         std::string_view publicKeyBase64) {
  const fs::path root = fs::path(documentsDir) / package;
  std::uint64_t budget = kMaxCheckedBytes;
  std::string file;
  // Stays empty when the manifest is absent, is not a regular file or cannot be read whole, so all
  // of these are reported as a package that is not signed.
  std::optional<std::string> kept;
  struct stat st {};
  if (::lstat((root / PackageManifest::kFileName).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      fileDigest(root / PackageManifest::kFileName, budget, &file))
    kept = std::move(file);
  auto manifest = verifiedManifest(kept, package, publicKeyBase64);
  if (!manifest) return manifest.outcome();

  ManifestEntries found;
  std::error_code ec;
  // Without the follow option the walk does not enter linked folders. The link itself is still
  // visited, and the lstat below sees it as a link, which is refused as not a regular file.
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Rebuilds the name used in the manifest: with the package "shop", css/a.css below the root
    // becomes "shop/css/a.css".
    const std::string name = package + "/" + it->path().lexically_relative(root).generic_string();
    if (name == PackageManifest::entryName(package)) continue;
    if (::lstat(it->path().c_str(), &st) != 0)
      return Outcome::failure("file " + PackageManifest::shownName(name) + " cannot be examined");
    // Folders are not recorded: the comparison below leaves signed directories out, but one put in
    // `found` would have to match a signed entry.
    if (S_ISDIR(st.st_mode)) continue;
    if (!S_ISREG(st.st_mode)) return Outcome::failure(PackageManifest::shownName(name) + " is not a regular file");
    auto digest = fileDigest(it->path(), budget);
    if (!digest) return Outcome::failure("file " + PackageManifest::shownName(name) + " cannot be read");
    found.emplace(name, ManifestEntry{name, false, *digest});
  }
  // A failed step also ends the loop, so the error code is what tells a partial walk from a
  // finished one.
  if (ec) return Outcome::failure("the package folder cannot be read: " + ec.message());
  return sameAs(manifest->differenceFrom(found, /*withDirectories=*/false));
}

}  // namespace kelo
