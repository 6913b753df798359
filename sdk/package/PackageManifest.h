#pragma once
// The signed list of a template package's entries. The package writer adds it
// to every archive it signs, as the entry PACKAGE/.signed-manifest, so that it
// is unpacked beside the pages and checks them again later:
//
//   kelo-package-manifest 1
//   package NAME
//   version 7                      optional: the package's release number
//   d NAME/                        a directory entry
//   f SHA256HEX NAME/page.html     a file entry and the SHA-256 of its bytes
//   signature BASE64               Ed25519 over every byte before this line
//
// Entry names are the archive's own, in plain form: components separated by
// "/", none empty, "." or "..", no control character, the first one the
// package's name; a directory's name ends with "/". A version is a decimal
// number of 1 to 18 digits without leading zeros (0 itself allowed); a
// package signed without one is unversioned.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo {

struct ManifestEntry {
  std::string name;
  bool directory = false;
  std::string sha256;  // lower-case hex of the bytes; empty for a directory
  bool operator==(const ManifestEntry&) const = default;
};

// Entries by name, as found in an archive or on disk, or as signed.
using ManifestEntries = std::map<std::string, ManifestEntry>;

class PackageManifest {
 public:
  static constexpr const char* kFileName = ".signed-manifest";
  static std::string entryName(const std::string& package) { return package + "/" + kFileName; }
  static bool isPlainEntryName(const std::string& name, const std::string& package);
  // An entry name in quotes for a log line: control characters become '?'.
  static std::string shownName(const std::string& name);

  // The signed manifest file; nothing when a name is not plain or the key is
  // not an Ed25519 private key (the reason in `problem`).
  static std::optional<std::string> sign(const std::string& package, const std::vector<ManifestEntry>& entries,
                                         std::string_view privateKeyBase64, std::string& problem,
                                         std::optional<std::uint64_t> version = std::nullopt);
  // The manifest when `file` is one whose signature verifies with the key;
  // nothing with the reason otherwise.
  static std::optional<PackageManifest> verify(std::string_view file, std::string_view publicKeyBase64,
                                               std::string& problem);

  // The first difference between what was signed and what was found, as a
  // reason; nothing when they are the same. Without directories, only the
  // file entries are compared.
  std::optional<std::string> differenceFrom(const ManifestEntries& found, bool withDirectories = true) const;

  const std::string& package() const { return package_; }
  const ManifestEntries& entries() const { return entries_; }
  // Nothing for an unversioned package.
  std::optional<std::uint64_t> version() const { return version_; }

  // The number a version text names, or nothing when it is not one (see above).
  static std::optional<std::uint64_t> parseVersion(std::string_view text);
  static constexpr std::uint64_t kMaxVersion = 999999999999999999ull;

 private:
  std::string package_;
  std::optional<std::uint64_t> version_;
  ManifestEntries entries_;
};

// SHA-256 of bytes that arrive in pieces, as lower-case hex.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(const void* data, std::size_t size);
  std::string hex();

 private:
  void* ctx_;
};

}  // namespace kelo
