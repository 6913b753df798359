// The string operations of InfoTool (the device queries live elsewhere).
#include <openssl/evp.h>

#include <cstdio>

#include "sdk/util/InfoTool.h"

namespace kelo {

std::string InfoTool::getMD5String(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr) != 1 || len != 16) return "";
  char out[33];
  for (unsigned int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02X", digest[i]);
  return std::string(out, 32);
}

std::string InfoTool::changeString(const std::string& text) {
  auto slash = text.rfind('/');
  if (slash == std::string::npos) return text;
  return text.substr(slash + 1);
}

std::string& InfoTool::replaceHtmlEntities(std::string& latin1Bytes) {
  // In Latin-1 every character is one byte: "&", " ", "À", line feed and
  // carriage return are the bytes 0x26, 0x20, 0xC0, 0x0A and 0x0D.
  std::erase_if(latin1Bytes, [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == 0x26 || c == 0x20 || c == 0xC0 || c == 0x0A || c == 0x0D;
  });
  return latin1Bytes;
}

std::string InfoTool::trim(const std::optional<std::string>& text) {
  if (!text || text->empty()) return "";
  const std::string& s = *text;
  size_t begin = s.find_first_not_of(' ');
  if (begin == std::string::npos) return "";
  size_t end = s.find_last_not_of(' ');
  return s.substr(begin, end - begin + 1);
}

}  // namespace kelo
