/*
 * Turns a package's entry list into a signed text manifest and back. Signing writes the header,
 * package, optional version and entry lines, then appends a signature over all of that text.
 * Verifying checks the signature over the same bytes before it parses a line, so the parser sees
 * only text the key has signed. Both directions apply the same name and digest rules, and the
 * resulting map is what found entries are compared against. The digests come from the streaming
 * hash at the end.
 */
#include "sdk/package/PackageManifest.h"

#include <openssl/evp.h>

#include "sdk/util/Ed25519Keys.h"
#include "sdk/util/MyBase64.h"

namespace kelo {

namespace {

constexpr std::string_view kHeader = "kelo-package-manifest 1\n";
constexpr std::string_view kSignaturePrefix = "signature ";
constexpr std::string_view kVersionPrefix = "version ";
constexpr std::size_t kMaxNameLength = 4096;

bool isHexDigest(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// For a file line the digest fills offsets 2 to 65, the space is at 66 and the name starts at 67.
// A size above 67 therefore puts line[66] in range and leaves at least one character of name.
bool parseLine(std::string_view line, const std::string& package, ManifestEntry& entry) {
  if (line.size() > 2 && line.substr(0, 2) == "d ") {
    entry = {std::string(line.substr(2)), true, ""};
  } else if (line.size() > 67 && line.substr(0, 2) == "f " && line[66] == ' ' && isHexDigest(line.substr(2, 64))) {
    entry = {std::string(line.substr(67)), false, std::string(line.substr(2, 64))};
  } else {
    return false;
  }
  // The name check runs first because it refuses an empty name, on which back() would be
  // undefined. The slash must agree with the line's letter: "d shop" and an "f" line naming
  // "shop/" are both refused.
  return PackageManifest::isPlainEntryName(entry.name, package) && entry.directory == (entry.name.back() == '/');
}

}  // namespace

std::optional<std::uint64_t> PackageManifest::parseVersion(std::string_view text) {
  // Eighteen digits stay below 10^18, well inside 64 bits, so the sum below cannot overflow.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string_view::npos) return {};
  // Leaves each number one spelling: "0" and "70" pass, "07" does not.
  if (text.size() > 1 && text.front() == '0') return {};
  std::uint64_t value = 0;
  for (char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value;
}

std::string PackageManifest::shownName(const std::string& name) {
  std::string out = "\"";
  // The unsigned type matters: as negative chars, the bytes of UTF-8 text from 0x80 up would count
  // as below 0x20 and be replaced.
  for (unsigned char c : name) out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
  return out + "\"";
}

bool PackageManifest::isPlainEntryName(const std::string& name, const std::string& package) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
  const bool directory = name.back() == '/';
  // The closing slash is dropped first, or the empty part after it would refuse every directory
  // name.
  const std::string body = directory ? name.substr(0, name.size() - 1) : name;
  std::size_t start = 0;
  bool first = true;
  // The bound includes body.size() so that an empty last part is seen: "shop//" leaves "shop/",
  // whose second part starts at 5, the body's end, and is refused.
  while (start <= body.size()) {
    std::size_t end = body.find('/', start);
    if (end == std::string::npos) end = body.size();
    std::string part = body.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    // The whole component is compared, so for the package "shop" the name "shopping/a.html" is
    // refused.
    if (first && part != package) return false;
    first = false;
    start = end + 1;
  }
  return true;
}

std::optional<std::string> PackageManifest::sign(const std::string& package, const std::vector<ManifestEntry>& entries,
                                                 std::string_view privateKeyBase64, std::string& problem,
                                                 std::optional<std::uint64_t> version) {
  // A larger number would have 19 digits or more, which parseVersion refuses, so the manifest
  // could be signed but never read back.
  if (version && *version > kMaxVersion) {
    problem = "the package version is past " + std::to_string(kMaxVersion);
    return std::nullopt;
  }
  std::string text(kHeader);
  text += "package " + package + "\n";
  if (version) text += std::string(kVersionPrefix) + std::to_string(*version) + "\n";
  for (const auto& entry : entries) {
    if (!isPlainEntryName(entry.name, package) || entry.directory != (entry.name.back() == '/') ||
        (!entry.directory && !isHexDigest(entry.sha256))) {
      problem = "entry name " + shownName(entry.name) + " cannot be signed";
      return std::nullopt;
    }
    text += entry.directory ? "d " + entry.name + "\n" : "f " + entry.sha256 + " " + entry.name + "\n";
  }
  auto signature = Ed25519Keys::sign(text, privateKeyBase64);
  if (!signature) {
    problem = "the package signing key is not an Ed25519 private key";
    return std::nullopt;
  }
  return text + std::string(kSignaturePrefix) + MyBase64::encode(*signature) + "\n";
}

std::optional<PackageManifest> PackageManifest::verify(std::string_view file, std::string_view publicKeyBase64,
                                                       std::string& problem) {
  // Set in advance as the reason for each plain early return, including those after the signature
  // has verified; only a failed signature replaces it, and success clears it.
  problem = "the package signature is malformed";
  if (file.size() < kHeader.size() || file.substr(0, kHeader.size()) != kHeader || file.back() != '\n')
    return std::nullopt;
  // The search starts before the final newline to find the one that ends the previous line. For a
  // file that is only the header it finds nothing, npos + 1 wraps to 0, and the header line then
  // fails the prefix test.
  const std::size_t lastLine = file.rfind('\n', file.size() - 2) + 1;
  std::string_view signatureLine = file.substr(lastLine, file.size() - 1 - lastLine);
  if (signatureLine.substr(0, kSignaturePrefix.size()) != kSignaturePrefix) return std::nullopt;
  auto signature = MyBase64::decode(std::string(signatureLine.substr(kSignaturePrefix.size())));
  std::string_view signedText = file.substr(0, lastLine);
  if (!signature) return std::nullopt;
  if (!Ed25519Keys::verify(signedText, *signature, publicKeyBase64)) {
    problem = "the package signature does not verify";
    return std::nullopt;
  }
  // Signed by the key's holder from here on; the checks below only catch a
  // writer of a different format.
  PackageManifest manifest;
  std::size_t pos = kHeader.size();
  bool first = true;
  bool second = false;
  while (pos < signedText.size()) {
    // Always finds a newline, because the signed text ends just after one.
    std::size_t end = signedText.find('\n', pos);
    std::string_view line = signedText.substr(pos, end - pos);
    pos = end + 1;
    if (first) {
      if (line.substr(0, 8) != "package " || line.size() == 8) return std::nullopt;
      manifest.package_ = std::string(line.substr(8));
      first = false;
      second = true;
      continue;
    }
    // The version, when there is one, follows the package's name.
    if (second && line.substr(0, kVersionPrefix.size()) == kVersionPrefix) {
      manifest.version_ = parseVersion(line.substr(kVersionPrefix.size()));
      if (!manifest.version_) return std::nullopt;
      second = false;
      continue;
    }
    // From here a version line is no longer accepted; it goes to parseLine, which refuses it.
    second = false;
    ManifestEntry entry;
    // A name listed twice makes emplace report false, so the manifest is refused rather than one
    // of the two digests winning.
    if (!parseLine(line, manifest.package_, entry) || !manifest.entries_.emplace(entry.name, entry).second)
      return std::nullopt;
  }
  if (first) return std::nullopt;
  problem.clear();
  return manifest;
}

// The first pass finds added and changed entries, the second missing ones. Leaving directories out
// relaxes only the second pass: a directory present in `found` must still be signed.
std::optional<std::string> PackageManifest::differenceFrom(const ManifestEntries& found, bool withDirectories) const {
  for (const auto& [name, entry] : found) {
    auto it = entries_.find(name);
    if (it == entries_.end()) return "entry " + shownName(name) + " is not covered by the package signature";
    if (!(it->second == entry)) return "entry " + shownName(name) + " differs from the signed package";
  }
  for (const auto& [name, entry] : entries_)
    if ((withDirectories || !entry.directory) && !found.count(name))
      return "entry " + shownName(name) + " of the signed package is missing";
  return std::nullopt;
}

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256Stream::update(const void* data, std::size_t size) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size);
}

// Finishes the digest, so it is called once, after the last update. SHA-256 gives 32 bytes, hence
// 64 characters, high half of each byte first, the form isHexDigest accepts.
std::string Sha256Stream::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &size);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 0xF];
  }
  return out;
}

}  // namespace kelo
