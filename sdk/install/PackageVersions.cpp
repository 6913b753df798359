/*
 * Keeps the highest installed version of each package as text, a header line followed by one
 * "VERSION NAME" line per package, and compares new packages against it. readVersions loads the
 * file through parseVersions, and formatVersions writes the form that parseVersions accepts. A
 * record that cannot be opened or read, is too large or has another header comes back as an empty
 * map.
 */
#include "sdk/install/PackageVersions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "sdk/install/InstallFiles.h"
#include "sdk/package/PackageManifest.h"

namespace kelo::install {
namespace {

constexpr std::string_view kHeader = "kelo-package-versions 1";
// Far more than any game has packages; a larger file is not ours.
constexpr std::size_t kMaxRecordSize = 1u << 20;

// A newline in a name would split its line in the record, so control characters are refused.
// Spaces are fine, and the unsigned char lets UTF-8 bytes above 0x7f pass.
bool plainName(std::string_view name) {
  if (name.empty() || name.size() > 4096) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

PackageVersions parseVersions(std::string_view text) {
  PackageVersions versions;
  std::size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (first) {
      if (line != kHeader) return {};
      first = false;
      continue;
    }
    // Splits at the first space only, so "12 my pack" is version 12 of "my pack".
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    auto version = PackageManifest::parseVersion(line.substr(0, space));
    const std::string_view name = line.substr(space + 1);
    if (!version || !plainName(name)) continue;
    // A new name starts at 0, and repeated names keep the highest version: "3 shop" followed by "2
    // shop" leaves 3.
    auto& kept = versions[std::string(name)];
    if (*version > kept) kept = *version;
  }
  return versions;
}

std::string formatVersions(const PackageVersions& versions) {
  std::string text(kHeader);
  text += "\n";
  for (const auto& [name, version] : versions)
    if (plainName(name)) text += std::to_string(version) + " " + name + "\n";
  return text;
}

PackageVersions readVersions(int documents) {
  Fd fd(::openat(documents, kVersionsName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return {};
  std::string text;
  char buffer[16384];
  for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    text.append(buffer, static_cast<std::size_t>(n));
    // Tested after each read, so the text outgrows the limit by at most one buffer.
    if (text.size() > kMaxRecordSize) return {};
  }
  return parseVersions(text);
}

Outcome checkVersion(const PackageVersions& installed, const std::string& package,
                    std::optional<std::uint64_t> version) {
  auto it = installed.find(package);
  if (it == installed.end()) return Outcome::ok();
  const std::string highest = std::to_string(it->second);
  if (!version) return Outcome::failure("the package has no version; version " + highest + " was installed before");
  // An equal version passes, which allows a reinstall: after 5, both 5 and 6 are accepted and 4 is
  // refused.
  if (*version < it->second)
    return Outcome::failure("the package's version " + std::to_string(*version) +
                           " is older than the installed version " + highest);
  return Outcome::ok();
}

}  // namespace kelo::install
