// DES decryption of outside text. The input is key (8 bytes), IV (8 bytes) and
// the text to decrypt; the same text must also survive encryption and back,
// give the same ciphertext whatever key was used in between, and Base64-encode
// as the plain RFC 4648 rules say.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "sdk/util/EncryptTool.h"
#include "sdk/util/MyBase64.h"
#include "sdk/util/PercentCodec.h"

using kelo::EncryptTool;

namespace {

// Base64 one character at a time, as RFC 4648 section 4 writes it down.
std::string referenceBase64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = 0;
    std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    for (std::size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? alphabet[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16) return 0;
  const std::string key(reinterpret_cast<const char*>(data), 8);
  const std::string iv(reinterpret_cast<const char*>(data) + 8, 8);
  const std::string text(reinterpret_cast<const char*>(data) + 16, size - 16);

  if (auto plain = EncryptTool::decrypt(text, key, iv)) FUZZ_CHECK(kelo::isValidUTF8(*plain));
  // A key shorter than a block and an IV of the wrong size fail cleanly.
  EncryptTool::decrypt(text, key.substr(0, data[0] % 8), iv);
  EncryptTool::decrypt(text, key, iv.substr(0, data[1] % 8));

  FUZZ_CHECK(kelo::MyBase64::encode(text) == referenceBase64(text));

  if (auto cipher = EncryptTool::encrypt(text, key, iv)) {
    auto plain = EncryptTool::decrypt(*cipher, key, iv);
    if (kelo::isValidUTF8(text)) FUZZ_CHECK(plain && *plain == text);
    else FUZZ_CHECK(!plain);
    // The cipher keeps its key between messages: another key in between, or a
    // failed decryption, must not change what this key gives.
    std::string otherKey = key;
    otherKey[0] = static_cast<char>(otherKey[0] ^ 0x5A);
    EncryptTool::encrypt(text, otherKey, iv);
    EncryptTool::decrypt(text, otherKey, iv);
    FUZZ_CHECK(EncryptTool::encrypt(text, key, iv) == cipher);
  }
  return 0;
}
