// The result string the Alipay client hands back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "sdk/pay/AlipayResultParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Passing the size keeps embedded zero bytes in the text.
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto result = kelo::parseAlipayResult(text);
  // Parsed fields may not outgrow their input: from 10 bytes, neither may exceed 10.
  if (result.resultText) FUZZ_CHECK(result.resultText->size() <= text.size());
  if (result.signature) FUZZ_CHECK(result.signature->size() <= text.size());
  return 0;
}
