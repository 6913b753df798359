// The page stores' archived items: the keyed archive reader alone, and whole
// keychain item files read back by the stores and the info payloads.
//
// The first byte picks how the rest is used:
//   0  the keyed archive as it is
//   1  the keyed archive with its checksum appended, so the reader gets past it
//   2  the whole keychain item file of a store
//   3  the data of a well-formed keychain item (checksum appended) of a store
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "fuzz/PageWorld.h"
#include "platform/keychain.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/info/CHKeychain.h"
#include "sdk/util/PercentCodec.h"
#include "sdk/util/Settings.h"
#include "server/DevKeys.h"
#include "tests/support/FileStores.h"

namespace {

using kelo::CHKeychain;
using kelo::KeyedArchive;

using World = kelo::fuzz::PageWorld;
World& world() { return kelo::fuzz::pageWorld(); }

std::string withChecksum(std::string data) {
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<char>((crc >> shift) & 0xFF));
  return data;
}

// The file holding the keychain item of a store name (written once if needed).
std::string itemFile(const std::string& name) {
  kelo::test::fileStores().save(name, {{name, "{\"data\":\"seed\"}"}});
  std::string data;
  for (const auto& entry : std::filesystem::directory_iterator(platform::Keychain::directory())) {
    // The one item whose data is the archive just written.
    std::string text;
    std::ifstream in(entry.path(), std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (text.find(KeyedArchive::archive({{name, "{\"data\":\"seed\"}"}})) != std::string::npos)
      return entry.path().string();
  }
  std::abort();
}

void checkArchive(std::string_view data) {
  if (auto dictionary = KeyedArchive::unarchive(data)) {
    // What the reader accepts is exactly what the writer makes of it.
    FUZZ_CHECK(KeyedArchive::archive(*dictionary) == data);
    for (const auto& [key, value] : *dictionary) FUZZ_CHECK(kelo::isValidUTF8(key) && kelo::isValidUTF8(value));
  } else {
    FUZZ_CHECK(!dictionary.reason().empty());
  }
}

void readStores(World& w, const std::string& name) {
  auto dictionary = kelo::test::fileStores().load(name);
  auto value = kelo::test::fileStores().valueForName(name);
  if (value) FUZZ_CHECK(dictionary && dictionary->count(name));
  w.web->getAppInfo();
  w.web->getGlobalInfo();
  w.web->getSDKAllInfo(std::string("cb"));
  w.web->getValueByKey(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  World& w = world();
  static const std::string appinfoFile = itemFile("appinfo");
  static const std::string globalFile = itemFile("global");
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool global = (data[0] >> 2) & 1;
  const std::string name = global ? "global" : "appinfo";
  switch (data[0] & 3) {
    case 0:
      checkArchive(rest);
      break;
    case 1:
      checkArchive(withChecksum(rest));
      break;
    case 2:
      kelo::fuzz::writeFile(global ? globalFile : appinfoFile, rest);
      readStores(w, name);
      break;
    case 3:
      kelo::test::fileStores().keychain().add(CHKeychain::getKeychainQuery(name), withChecksum(rest));
      checkArchive(withChecksum(rest));
      readStores(w, name);
      break;
  }
  return 0;
}
