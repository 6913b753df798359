#pragma once
// Cryptographic helpers of the development server (OpenSSL libcrypto; Nettle
// for PBKDF2).
#include <string>

namespace kelo::servercrypto {

// `count` random bytes from the OpenSSL generator as lowercase hex; throws
// std::runtime_error when the generator fails.
std::string randomHex(size_t count);
// `bytes` as lowercase hex.
std::string hexOf(const std::string& bytes);
std::string randomBytes(size_t count);
// `count` random decimal digits.
std::string randomDigits(size_t count);

// PBKDF2-HMAC-SHA256 (RFC 8018); throws std::runtime_error for no rounds or no length.
std::string pbkdf2Sha256(const std::string& password, const std::string& salt, int iterations, size_t length);
std::string sha256(const std::string& bytes);
bool equalConstantTime(const std::string& a, const std::string& b);

}  // namespace kelo::servercrypto
