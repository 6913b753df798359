/*
 * Keeps each packed archive in memory and rebuilds it when the files it came from differ. A
 * request first drains the inotify descriptor; when a notice came in, or nothing watches, the
 * entries lose their current mark, and the next request for each compares a fresh fingerprint with
 * the stored one. A match makes the entry current again, a mismatch packs anew through
 * PackageWriter. One mutex covers the entries and the descriptor, another the download counts.
 */
#include "server/PackageCache.h"

#include <openssl/evp.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <filesystem>


namespace kelo {
namespace {

namespace fs = std::filesystem;

void addStat(std::string& out, const std::string& name, const struct stat& st) {
  out += name;
  out += '\0';
  // The change time is in the list because a program can set the modification time back but not
  // this one, so an edit of equal size with a restored date still alters the text.
  for (long long value : {static_cast<long long>(st.st_mode), static_cast<long long>(st.st_size),
                          static_cast<long long>(st.st_ino), static_cast<long long>(st.st_mtim.tv_sec),
                          static_cast<long long>(st.st_mtim.tv_nsec), static_cast<long long>(st.st_ctim.tv_sec),
                          static_cast<long long>(st.st_ctim.tv_nsec)}) {
    out += std::to_string(value);
    out += ' ';
  }
  out += '\n';
}

// Every entry below `root` as the package writer would see it; each directory
// is handed to `watch` before its entries are looked at, so that a change
// after the look is noticed.
template <typename Watch>
void addTree(std::string& out, const fs::path& root, Watch&& watch) {
  struct stat st {};
  watch(root.string());
  if (::lstat(root.c_str(), &st) != 0) return out.append("-\n"), void();
  addStat(out, root.string(), st);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    // An entry that vanished between listing and lstat is left out; its removal also raises a
    // notice on the watched parent.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) watch(it->path().string());
    addStat(out, it->path().string(), st);
  }
  if (ec) out += "?\n";  // unreadable: never the same as a good walk
}

// IN_ONLYDIR is not an event: it makes adding a watch on anything but a directory fail with
// ENOTDIR, which watch() lets pass.
constexpr std::uint32_t kChanges = IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_DELETE_SELF |
                                   IN_MODIFY | IN_MOVE_SELF | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

// The first 128 bits of the bytes' SHA-256 in hex, quoted as an entity tag.
std::string quotedDigest(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string tag = "\"";
  // Sixteen bytes give 32 hex digits, 34 characters with the quotes; a byte 0xa7 becomes "a7".
  for (unsigned i = 0; i < 16 && i < size; ++i) {
    tag += hex[digest[i] >> 4];
    tag += hex[digest[i] & 15];
  }
  return tag + "\"";
}

}  // namespace

PackageCache::PackageCache(Inputs inputs) : inputs_(std::move(inputs)) {
  // Non-blocking is required: mayHaveChanged() reads until EAGAIN and would otherwise hang while
  // holding the mutex.
  notices_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // A new NAME@VERSION folder shows as a change of the templates folder.
  watch(inputs_.templatesDir);
}

PackageCache::~PackageCache() {
  if (notices_ >= 0) ::close(notices_);
}

// Adding a directory that is already watched reuses its watch, so every walk may call this again.
// A directory that does not exist, such as an absent common folder, is no reason to give up
// watching.
void PackageCache::watch(const std::string& directory) {
  if (notices_ >= 0 && ::inotify_add_watch(notices_, directory.c_str(), kChanges) < 0 && errno != ENOENT &&
      errno != ENOTDIR) {
    // Out of watches: from now on every request walks.
    ::close(notices_);
    notices_ = -1;
  }
}

// Empties the queue without parsing it, as any notice at all means a new walk. EAGAIN is the one
// normal end; any other result counts as a change, so doubt costs a walk rather than a stale
// archive.
bool PackageCache::mayHaveChanged() {
  if (notices_ < 0) return true;
  bool changed = false;
  alignas(struct inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(notices_, buffer, sizeof buffer);
    if (n > 0) {
      changed = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return changed || !(n < 0 && errno == EAGAIN);
  }
}

// The text holds full paths, so a newer version's folder never matches the fingerprint of the
// older one, even with equal files.
std::string PackageCache::fingerprintOf(const PackageFolder& folder) {
  std::string out;
  auto watch = [this](const std::string& directory) { this->watch(directory); };
  addTree(out, folder.path, watch);
  addTree(out, fs::path(inputs_.templatesDir) / PackageWriter::kCommonFolder, watch);
  return out;
}

// The lock is held through the walk and the packing, so simultaneous requests for a changed
// package build it once and the later ones find it current.
std::optional<PackageCache::Package> PackageCache::package(const std::string& name, bool& missing,
                                                           std::string& error) {
  missing = false;
  if (name == PackageWriter::kCommonFolder) {
    missing = true;
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  // The notices are consumed here and do not say which package they touch, so every entry must be
  // marked; marking just the requested one would lose the change for the others.
  if (mayHaveChanged())
    for (auto& entry : entries_) entry.second.current = false;
  auto it = entries_.begin();
  while (it != entries_.end() && it->first != name) ++it;
  if (it != entries_.end() && it->second.current) return it->second.package;

  auto folder = PackageWriter::newestFolder(inputs_.templatesDir, name);
  if (!folder) {
    missing = true;
    return std::nullopt;
  }
  // Taken before packing, watches first: a change while packing shows on the next request.
  std::string fingerprint = fingerprintOf(*folder);
  if (it != entries_.end() && it->second.fingerprint == fingerprint) {
    it->second.current = true;
    return it->second.package;
  }

  std::vector<GeneratedFile> generated =
      PackageWriter::commonFiles(inputs_.templatesDir + "/" + PackageWriter::kCommonFolder);
  generated.insert(generated.end(), inputs_.generated.begin(), inputs_.generated.end());
  // writeZip refuses a version without a signing key, so an unsigned package goes out unversioned
  // even from a NAME@VERSION folder.
  const auto version = inputs_.signingKey.empty() ? std::nullopt : folder->version;
  auto bytes = PackageWriter::zipBytes(folder->path, name, &error, generated, inputs_.signingKey, version);
  // The old entry stays, not current, so the next request tries again.
  if (!bytes) return std::nullopt;
  Package package{std::make_shared<const std::string>(std::move(*bytes)), "", version};
  package.etag = quotedDigest(*package.bytes);
  // Inserting may move the vector's elements, hence the iterator is taken anew from insert.
  if (it == entries_.end()) it = entries_.insert(entries_.end(), {name, {}});
  it->second = {std::move(fingerprint), package, true};
  return package;
}

std::vector<std::string> PackageCache::names() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(inputs_.templatesDir, ec)) {
    if (!entry.is_directory(ec)) continue;
    std::string name = entry.path().filename().string();
    if (auto versioned = PackageWriter::versionedFolderName(name)) name = versioned->first;
    if (name == PackageWriter::kCommonFolder || !PackageWriter::isSafePackageName(name)) continue;
    // Folders "shop", "shop@2" and "shop@3" yield a single "shop".
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Has its own mutex so that counting never waits for a package being built.
void PackageCache::countDownload(const std::string& name) {
  std::lock_guard lock(downloadsMutex_);
  ++downloads_[name];
}

std::uint64_t PackageCache::downloads(const std::string& name) {
  std::lock_guard lock(downloadsMutex_);
  // Looked up with find, since operator[] would add an entry for every name asked about.
  auto it = downloads_.find(name);
  return it == downloads_.end() ? 0 : it->second;
}

}  // namespace kelo
