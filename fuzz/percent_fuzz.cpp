// Percent-decoding of query values: never more bytes out than in, decoded text
// is UTF-8, and both escapes decode back to valid UTF-8 input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "sdk/util/PercentCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto decoded = kelo::percentDecode(text)) {
    FUZZ_CHECK(decoded->size() <= text.size());
    FUZZ_CHECK(kelo::isValidUTF8(*decoded));
  }
  if (kelo::isValidUTF8(text)) {
    auto back = kelo::percentDecode(kelo::percentEscape(text));
    FUZZ_CHECK(back && *back == text);
    auto backAlnum = kelo::percentDecode(kelo::percentEscapeAlnum(text));
    FUZZ_CHECK(backAlnum && *backAlnum == text);
  }
  return 0;
}
