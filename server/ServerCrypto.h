#pragma once
// Cryptographic helpers of the development server (OpenSSL libcrypto).
#include <optional>
#include <string>

namespace kelo::servercrypto {

// `count` random bytes from the OpenSSL generator as lowercase hex; throws
// std::runtime_error when the generator fails.
std::string randomHex(size_t count);
std::string randomBytes(size_t count);
// `count` random decimal digits.
std::string randomDigits(size_t count);

// PBKDF2-HMAC-SHA256.
std::string pbkdf2Sha256(const std::string& password, const std::string& salt, int iterations, size_t length);
std::string sha256(const std::string& bytes);
bool equalConstantTime(const std::string& a, const std::string& b);

std::string base64Encode(const std::string& bytes);                // no line breaks
std::optional<std::string> base64Decode(const std::string& text);  // white space ignored

// Signs SHA-1(text) with PKCS#1 v1.5 under the private key given as Base64 of
// PKCS#8 DER (line breaks allowed); Base64 of the signature, or nothing when
// the key does not load or signing fails.
std::optional<std::string> signSha1(const std::string& text, const std::string& privateKeyBase64);
// Verifies a PKCS#1 v1.5 SHA-1 signature (raw bytes) over `text` with the
// public half of the given private key (Base64 PKCS#8 DER).
bool verifySha1WithPrivateKeysPublicHalf(const std::string& text, const std::string& signature,
                                         const std::string& privateKeyBase64);

}  // namespace kelo::servercrypto
