// Base64 decoding of outside text, and the codec's round trips.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "sdk/util/MyBase64.h"
#include "sdk/util/PercentCodec.h"

using kelo::MyBase64;

// Uses the input both as Base64 text to decode and as raw bytes to encode, so a round trip runs
// even when decoding rejects it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto bytes = MyBase64::decode(text)) {
    FUZZ_CHECK(bytes->size() <= text.size());
    // Compares bytes, so the encoder need not reproduce the input text.
    auto again = MyBase64::decode(MyBase64::encode(*bytes));
    FUZZ_CHECK(again && *again == *bytes);
  }
  if (auto decodedText = MyBase64::decodeBase64String(text)) FUZZ_CHECK(kelo::isValidUTF8(*decodedText));
  MyBase64::decodeBase64Data(text);

  // Empty input must also decode successfully, to an empty value.
  auto back = MyBase64::decode(MyBase64::encode(text));
  FUZZ_CHECK(back && *back == text);
  return 0;
}
