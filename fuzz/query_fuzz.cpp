// Query splitting of bridge URLs: any text gives a dictionary, and no key or
// value keeps a pair separator.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "sdk/bridge/KeloWebView.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string query(reinterpret_cast<const char*>(data), size);
  const auto dictionary = kelo::KeloWebView::dictionaryFromQuery(query);
  FUZZ_CHECK(dictionary.size() <= size / 2 + 1);
  for (const auto& [key, value] : dictionary) {
    FUZZ_CHECK(key.find('&') == std::string::npos);
    FUZZ_CHECK(value.find('&') == std::string::npos);
    FUZZ_CHECK(key.find('=') == std::string::npos);
  }
  return 0;
}
