#pragma once
// Base64 (RFC 4648 section 4) with the strict decoding rules: white space
// skipped, "=" padding required, any other character outside the alphabet fails.
#include <optional>
#include <string>

namespace kelo {

class MyBase64 {
 public:
  static std::string encodeBase64String(const std::string& text);
  static std::optional<std::string> decodeBase64String(const std::string& text);  // nothing: not Base64 or not UTF-8
  static std::string encodeBase64Data(const std::string& bytes);
  static std::optional<std::string> decodeBase64Data(const std::string& bytes);
  // Raw helpers used by the codecs.
  static std::string encode(const std::string& bytes);
  static std::optional<std::string> decode(const std::string& text);  // bytes, no UTF-8 check
};

}  // namespace kelo
