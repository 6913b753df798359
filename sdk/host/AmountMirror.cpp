#include "sdk/host/AmountMirror.h"

namespace kelo {

namespace {

// Byte offset in UTF-8 text of a position counted in UTF-16 code units
// (clamped to the end of the text).
std::size_t utf8OffsetOfUtf16(const std::string& text, std::size_t units) {
  std::size_t i = 0;
  std::size_t counted = 0;
  while (i < text.size() && counted < units) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + len > text.size()) len = text.size() - i;
    counted += len == 4 ? 2 : 1;
    i += len;
  }
  return i;
}

}  // namespace

void AmountMirror::fieldWillChange(const platform::TextField& field, std::size_t location, std::size_t length,
                                   const std::string& replacement) {
  const std::string& text = field.text();
  std::size_t start = utf8OffsetOfUtf16(text, location);
  std::size_t end = start + utf8OffsetOfUtf16(text.substr(start), length);
  std::string changed = text.substr(0, start) + replacement + text.substr(end);
  if (order_) order_->setAmount(changed);
}

}  // namespace kelo
