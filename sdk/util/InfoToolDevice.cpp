// Device queries of InfoTool: the device record, the device identifier, the
// MAC address of the configured interface and the installation identifier.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include <openssl/rand.h>

#include "platform/app_environment.h"
#include "platform/backend.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/files.h"
#include "platform/log.h"
#include "sdk/util/InfoTool.h"
#include "sdk/util/IntValue.h"
#include "sdk/util/PercentCodec.h"

namespace kelo {

namespace {

// Seconds between 1 January 1970 and 1 January 2001.
constexpr double kReferenceDateOffset = 978307200.0;

// 1 to 999999, uniformly enough for an identifier seed.
unsigned randomSeedNumber() {
  unsigned value = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
    value = static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(platform::runLoop().now() * 1000.0);
  }
  return value % 999999u + 1u;
}

}  // namespace

// The caller owns the new record. The delegate version is not set here, so it reads as nothing
// until someone sets it.
std::unique_ptr<InfoObj> InfoTool::getData() {
  auto& device = platform::Device::getInstance();
  auto info = std::make_unique<InfoObj>();
  info->setIdentity(device.persistentIdentifier());
  info->setModeType(device.model());
  info->setVersion(device.systemVersion());
  info->setPnName(platform::Bundle::main().bundleIdentifier());
  return info;
}

int InfoTool::majorSystemVersion() {
  const std::string version = platform::Device::getInstance().systemVersion();
  // intValue gives 0 for a text without digits, which would count as older than 7 and send getUUID
  // to the MAC address. The first character after blanks must therefore be a digit: "6.1.3" gives
  // 6, while an empty or signed text gives the largest int.
  std::size_t start = version.find_first_not_of(" \t");
  if (start == std::string::npos || !std::isdigit(static_cast<unsigned char>(version[start])))
    return std::numeric_limits<int>::max();
  return intValue(version);
}

std::string InfoTool::getUUID(const std::string& macInterface) {
  // An unknown version counts as the largest int, so it takes the advertising identifier and
  // ignores macInterface.
  if (majorSystemVersion() < 7) return getMACAddress(macInterface);
  return platform::Device::getInstance().advertisingIdentifier();
}

std::string InfoTool::getMACAddress(const std::string& macInterface) {
  std::string interfaceName = macInterface.empty() ? std::string("en0") : macInterface;
  platform::MACResult result = platform::Device::getInstance().macAddress(interfaceName);
  // Every failure ends in an empty text; the log line alone tells which stage failed.
  switch (result.failure) {
    case platform::MACFailure::None:
      break;
    case platform::MACFailure::NoInterface:
      platform::NSLog("Error: if_nametoindex error\n");
      return "";
    case platform::MACFailure::SizeQuery:
      platform::NSLog("Error: sysctl, take 1\n");
      return "";
    case platform::MACFailure::Allocation:
      platform::NSLog("Could not allocate memory. error!\n");
      return "";
    case platform::MACFailure::Fill:
      platform::NSLog("Error: sysctl, take 2");
      return "";
  }
  // Six pairs of digits and five colons make 17 characters, plus the terminating NUL.
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", result.bytes[0], result.bytes[1],
                result.bytes[2], result.bytes[3], result.bytes[4], result.bytes[5]);
  std::string mac(text);
  // The format writes uppercase hex, and tolower leaves digits and colons alone. The cast to
  // unsigned char matters because tolower is undefined for negative char values.
  for (char& c : mac) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return mac;
}

std::string InfoTool::createFile() {
  std::string path = platform::documentsDirectory() + "/file2.txt";
  struct stat st{};
  // Anything that is not a regular file, such as a directory of that name, is never read and leads
  // to a fresh identifier.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // An empty file, or one that is not UTF-8 text, is replaced by a fresh identifier.
    auto text = platform::readFile(path);
    // The stored text is returned as it stands, without a check that it looks like an MD5 digest,
    // so an identifier of another form is kept.
    if (text && !text->empty() && isValidUTF8(*text)) return *text;
  }
  // Milliseconds since the start of 2001. A clock at 978307201.5 gives 1500, and with the random
  // number 42 the seed becomes "5150042".
  double milliseconds = (platform::runLoop().now() - kReferenceDateOffset) * 1000.0;
  char seed[64];
  std::snprintf(seed, sizeof seed, "5%.0f%u", milliseconds, randomSeedNumber());
  std::string identifier = getMD5String(seed);
  // If the write fails, the identifier serves this call only, and the next call that finds no
  // usable file makes a different one.
  platform::writeFileAtomically(path, identifier);  // a failure is not reported
  return identifier;
}

}  // namespace kelo
