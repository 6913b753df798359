#include "server/PackageCache.h"

#include <sys/stat.h>

#include <filesystem>

#include "sdk/install/PackageManifest.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;

void addStat(std::string& out, const std::string& name, const struct stat& st) {
  out += name;
  out += '\0';
  for (long long value : {static_cast<long long>(st.st_mode), static_cast<long long>(st.st_size),
                          static_cast<long long>(st.st_ino), static_cast<long long>(st.st_mtim.tv_sec),
                          static_cast<long long>(st.st_mtim.tv_nsec), static_cast<long long>(st.st_ctim.tv_sec),
                          static_cast<long long>(st.st_ctim.tv_nsec)}) {
    out += std::to_string(value);
    out += ' ';
  }
  out += '\n';
}

// Every entry below `root` as the package writer would see it.
void addTree(std::string& out, const fs::path& root) {
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) return out.append("-\n"), void();
  addStat(out, root.string(), st);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec))
    if (::lstat(it->path().c_str(), &st) == 0) addStat(out, it->path().string(), st);
  if (ec) out += "?\n";  // unreadable: never the same as a good walk
}

std::string quotedDigest(const std::string& bytes) {
  Sha256Stream sha;
  sha.update(bytes.data(), bytes.size());
  return "\"" + sha.hex().substr(0, 32) + "\"";
}

}  // namespace

PackageCache::PackageCache(Inputs inputs) : inputs_(std::move(inputs)) {}

std::string PackageCache::fingerprintOf(const PackageFolder& folder) const {
  std::string out;
  addTree(out, folder.path);
  addTree(out, fs::path(inputs_.templatesDir) / PackageWriter::kCommonFolder);
  return out;
}

std::optional<PackageCache::Package> PackageCache::package(const std::string& name, bool& missing,
                                                           std::string& error) {
  missing = false;
  auto folder = PackageWriter::newestFolder(inputs_.templatesDir, name);
  if (!folder || name == PackageWriter::kCommonFolder) {
    missing = true;
    return std::nullopt;
  }
  // Taken before packing: a change while packing shows on the next request.
  std::string fingerprint = fingerprintOf(*folder);
  std::lock_guard lock(mutex_);
  auto it = entries_.begin();
  while (it != entries_.end() && it->first != name) ++it;
  if (it != entries_.end() && it->second.fingerprint == fingerprint) return it->second.package;

  std::vector<GeneratedFile> generated =
      PackageWriter::commonFiles(inputs_.templatesDir + "/" + PackageWriter::kCommonFolder);
  generated.insert(generated.end(), inputs_.generated.begin(), inputs_.generated.end());
  const auto version = inputs_.signingKey.empty() ? std::nullopt : folder->version;
  auto bytes = PackageWriter::zipBytes(folder->path, name, &error, generated, inputs_.signingKey, version);
  if (!bytes) return std::nullopt;
  Package package{std::make_shared<const std::string>(std::move(*bytes)), "", version};
  package.etag = quotedDigest(*package.bytes);
  if (it == entries_.end()) it = entries_.insert(entries_.end(), {name, {}});
  it->second = {std::move(fingerprint), package};
  return package;
}

}  // namespace kelo
