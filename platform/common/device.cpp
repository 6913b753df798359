/*
 * Answers questions about the machine and its user: OS version, model, identifiers and network
 * hardware address. The getters of Device first return the value stored in the object for that
 * question, if one is set, and otherwise ask the system. What they read from system files is kept
 * in function-local statics, so repeated questions cost no further reads. The two identifier
 * getters share storedUUID, which keeps a generated text on disk; persistentIdentifier turns to it
 * only when the machine has no id of its own.
 */
#include "platform/device.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <sstream>

#include "platform/app_environment.h"
#include "platform/bundle.h"
#include "platform/files.h"

namespace platform {
namespace {

std::string trim(std::string s) {
  // Taking unsigned char matters: std::isspace is undefined for the negative values a plain char
  // can hold, such as UTF-8 bytes.
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  // base() of the reverse search is the position just after the last non-space. A text of spaces
  // alone is already empty here, so nothing more is erased.
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  return s;
}

// A file that cannot be opened gives "", the same as a blank first line; callers take the empty
// text as "not available".
std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  return trim(line);
}

// The machine's files below do not change while the process runs, and the
// bridge asks for them on every info command: read each once.
const std::string& machineFileLine(const std::string& path) {
  static std::map<std::string, std::string> lines;
  auto it = lines.find(path);
  // An empty result is kept as well, so a missing file is not tried again. Map nodes do not move,
  // so references returned earlier stay valid when other paths are added.
  if (it == lines.end()) it = lines.emplace(path, firstLine(path)).first;
  return it->second;
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string randomUUID() {
  gchar* text = g_uuid_string_random();
  std::string uuid = upper(text);
  g_free(text);
  return uuid;
}

// Checks the shape only, 8-4-4-4-12 hex digits in either case; version and variant digits are not
// looked at.
bool isUUID(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// A UUID-shaped text kept in a file, made on first use. Two processes may make
// it at once: the first file to land wins and the other process reads it. The
// text read or written last for a path stands for the file until the file
// changes (its identity or time).
std::string storedUUID(const std::string& path) {
  struct Known {
    std::string id;
    struct stat st {};
  };
  static std::map<std::string, Known> known;
  auto sameFile = [](const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
  };
  auto readBack = [&](std::string& id) {
    struct stat st {};
    // The stat comes before the read on purpose. If the file is replaced in between, the new text
    // is stored with the old stat, the next call sees a difference and reads again; the other
    // order could pin an old text to the new file.
    if (::stat(path.c_str(), &st) != 0) return false;
    auto it = known.find(path);
    if (it != known.end() && sameFile(it->second.st, st)) {
      id = it->second.id;
      return true;
    }
    auto text = readFile(path);
    if (!text || !isUUID(trim(*text))) return false;
    id = trim(*text);
    known[path] = {id, st};
    return true;
  };
  std::string id;
  if (readBack(id)) return id;
  id = randomUUID();
  if (!createFileExclusively(path, id + "\n", 0600)) {
    // Another process was first: its identifier counts. A damaged file is replaced.
    std::string winner;
    if (readBack(winner)) return winner;
    writeFileAtomically(path, id + "\n", 0600);
  }
  // When the path has no file even now, nothing is remembered: the caller still gets this
  // identifier, but the next call makes another.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) known[path] = {id, st};
  return id;
}

}  // namespace

Device& Device::getInstance() {
  static Device device;
  return device;
}

// Gives the first non-empty VERSION_ID. The prefix is 11 characters, so VERSION_ID="22.04" leaves
// "22.04" in quotes, and the matching pair is then cut off. Asking for two characters keeps a lone
// quote from counting as both ends.
std::string versionIdOfOsRelease(const std::string& osRelease) {
  std::istringstream in(osRelease);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("VERSION_ID=")) continue;
    std::string value = trim(line.substr(11));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (!value.empty()) return value;
  }
  return "";
}

std::string advertisingIdentifierPath() {
  std::string base;
  // A relative XDG_DATA_HOME is ignored, as the XDG rules ask. The path names no app, so programs
  // of one user that run this code with the same base share the identifier.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') base = xdg;
  else base = std::string(g_get_home_dir()) + "/.local/share";
  return base + "/advertising-identifier/id";
}

std::string Device::systemVersion() const {
  if (version_) return *version_;
  static const std::string machineVersion = versionIdOfOsRelease(readFile("/etc/os-release").value_or(""));
  return machineVersion;
}

std::string Device::model() const {
  if (model_) return *model_;
  const std::string& name = machineFileLine("/sys/class/dmi/id/product_name");
  return name.empty() ? "Linux" : name;
}

std::string Device::advertisingIdentifier() const {
  if (idfa_) return *idfa_;
  return storedUUID(advertisingIdentifierPath());
}

std::string Device::persistentIdentifier() const {
  if (persistent_) return *persistent_;
  std::string machine = machineFileLine("/etc/machine-id");
  if (machine.empty()) machine = machineFileLine("/var/lib/dbus/machine-id");
  if (machine.empty()) return storedUUID(appEnvironment().dataDir + "/persistent-id");
  // The hash is kept for the last bundle identifier asked about.
  static std::string lastInput, lastIdentifier;
  std::string input = machine + Bundle::main().bundleIdentifier().value_or("");
  if (input == lastInput && !lastIdentifier.empty()) return lastIdentifier;
  // 32 of the 64 hex digits are used, cut as 8+4+4+4+12. The result depends only on machine id and
  // bundle identifier, so it survives the loss of the data folder; changing the input or the cut
  // changes the identifier of existing installations.
  std::string hex = upper(sha256Hex(input));
  lastInput = input;
  lastIdentifier = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
                   "-" + hex.substr(20, 12);
  return lastIdentifier;
}

MACResult Device::macAddress(const std::string& interfaceName) const {
  if (mac_) return *mac_;
  MACResult result;
  if (interfaceName.empty() || if_nametoindex(interfaceName.c_str()) == 0) {
    result.failure = MACFailure::NoInterface;
    return result;
  }
  struct ifaddrs* list = nullptr;
  try {
    if (getifaddrs(&list) != 0) {
      result.failure = errno == ENOMEM ? MACFailure::Allocation : MACFailure::SizeQuery;
      return result;
    }
  } catch (const std::bad_alloc&) {
    result.failure = MACFailure::Allocation;
    return result;
  }
  // Stands as the answer unless the loop finds a usable entry.
  result.failure = MACFailure::Fill;
  for (auto* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_name || !entry->ifa_addr || interfaceName != entry->ifa_name) continue;
    // getifaddrs lists an interface once per address, so the same name may come with IPv4 and IPv6
    // entries too; only the AF_PACKET one carries the hardware address.
    if (entry->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    if (link->sll_halen < 6) continue;
    std::copy(link->sll_addr, link->sll_addr + 6, result.bytes.begin());
    result.failure = MACFailure::None;
    break;
  }
  freeifaddrs(list);
  return result;
}

}  // namespace platform
