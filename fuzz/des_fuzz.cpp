// DES decryption of outside text. The input is key (8 bytes), IV (8 bytes) and
// the text to decrypt; the same text must also survive encryption and back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "sdk/util/EncryptTool.h"
#include "sdk/util/PercentCodec.h"

using kelo::EncryptTool;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16) return 0;
  const std::string key(reinterpret_cast<const char*>(data), 8);
  const std::string iv(reinterpret_cast<const char*>(data) + 8, 8);
  const std::string text(reinterpret_cast<const char*>(data) + 16, size - 16);

  if (auto plain = EncryptTool::decrypt(text, key, iv)) FUZZ_CHECK(kelo::isValidUTF8(*plain));
  // A key shorter than a block and an IV of the wrong size fail cleanly.
  EncryptTool::decrypt(text, key.substr(0, data[0] % 8), iv);
  EncryptTool::decrypt(text, key, iv.substr(0, data[1] % 8));

  if (auto cipher = EncryptTool::encrypt(text, key, iv)) {
    auto plain = EncryptTool::decrypt(*cipher, key, iv);
    if (kelo::isValidUTF8(text)) FUZZ_CHECK(plain && *plain == text);
    else FUZZ_CHECK(!plain);
  }
  return 0;
}
