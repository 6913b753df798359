/*
 * Escapes bytes as %XX, decodes them again and checks text for UTF-8. Both escapers go byte by
 * byte and differ only in the bytes they keep, so a multi-byte character becomes several escapes.
 * The decoder therefore collects all bytes first and judges the UTF-8 of the whole result.
 */
#include "sdk/util/PercentCodec.h"

#include <cstdint>

namespace kelo {

namespace {

bool isAsciiAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void appendEscape(std::string& out, unsigned char c) {
  constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0x0F]);
}

}  // namespace

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // Both digits must lie inside the text. In "a%4" the percent sign is at 1 and 1 + 2 reaches
    // the size 3, so the result is nothing.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hexDigitValue(text[i + 1]);
    int lo = hexDigitValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>((hi << 4) | lo));
    i += 2;
  }
  if (!isValidUTF8(out)) return std::nullopt;
  return out;
}

std::string percentEscape(std::string_view text) {
  // The percent sign is not kept, so text that is already escaped gets escaped again: "%20"
  // becomes "%2520".
  constexpr std::string_view kKept = "!$&'()*+,-./:;=?@_~";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (isAsciiAlnum(c) || kKept.find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      appendEscape(out, c);
    }
  }
  return out;
}

std::string percentEscapeAlnum(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (isAsciiAlnum(c)) {
      out.push_back(ch);
    } else {
      appendEscape(out, c);
    }
  }
  return out;
}

// The lead byte gives the length and the top bits, and each continuation byte adds six more: E2 82
// AC yields 2, then 130, then 8364, which is U+20AC. Empty text is valid.
bool isValidUTF8(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;  // continuation byte, overlong lead (C0, C1) or beyond U+10FFFF
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Two-byte forms need no test here because the leads C0 and C1 are already refused.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;  // overlong
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;                          // surrogate
    // Lead F4 can still pass the limit: F4 90 80 80 gives 0x110000.
    if (cp > 0x10FFFF) return false;
    i += len;
  }
  return true;
}

}  // namespace kelo
