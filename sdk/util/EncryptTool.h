#pragma once
// DES-CBC with PKCS#7 over Base64 text, and hexadecimal text of byte strings.
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kelo {

class EncryptTool {
 public:
  // A tool that uses ivBytes (the settings' desIvBytes()) as its IV.
  static std::unique_ptr<EncryptTool> et(std::string ivBytes);
  explicit EncryptTool(std::string ivBytes) : iv_(std::move(ivBytes)) {}
  // Base64 of DES-CBC(first 8 key bytes, the tool's IV, PKCS#7); nothing
  // when the ciphertext would exceed 1024 bytes or the key is shorter than 8 bytes.
  std::optional<std::string> encryptUseDES(const std::string& plainText, const std::string& key) const;
  // Inverse; nothing on any failure (see the codec rules).
  std::optional<std::string> decryptUseDES(const std::string& cipherText, const std::string& key) const;
  // The same with an explicit IV (8 bytes); used by the tools and the server.
  static std::optional<std::string> encrypt(const std::string& plainText, const std::string& key, const std::string& iv);
  static std::optional<std::string> decrypt(const std::string& cipherText, const std::string& key, const std::string& iv);

  // Lowercase hex of the bytes up to the first zero byte; logs "bytes 的16进制数为:%@".
  static std::string parseByte2HexString(const char* bytes);
  static std::string parseByteArray2HexString(const char* bytes);

 private:
  std::string iv_;
};

}  // namespace kelo
