/*
 * Passes passwords, salts, digests and random data around as std::string holding raw bytes, with
 * OpenSSL and Nettle doing the work. The hex and digit generators draw from randomBytes, so a
 * generator failure reaches their callers as its exception. Digests and derived keys come back raw
 * too, and hexOf turns them into printable text.
 */
#include "server/ServerCrypto.h"

#include <stdexcept>

#include <nettle/pbkdf2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace kelo::servercrypto {

std::string randomBytes(size_t count) {
  std::string bytes(count, '\0');
  if (count && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
    throw std::runtime_error("random generator failed");
  return bytes;
}

std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

std::string randomHex(size_t count) { return hexOf(randomBytes(count)); }

std::string randomDigits(size_t count) {
  std::string digits;
  // A pass draws count bytes and may drop some, so passes repeat until enough digits are kept.
  // Bytes 0 to 249 give each digit 25 values: 249 becomes '9', while 250 to 255 are dropped
  // because they would favour 0 to 5.
  while (digits.size() < count) {
    for (unsigned char c : randomBytes(count)) {
      if (c < 250 && digits.size() < count) digits += static_cast<char>('0' + c % 10);  // no modulo bias
    }
  }
  return digits;
}

// Nettle's PBKDF2 keeps the HMAC's inner and outer SHA-256 states and runs
// each round as two compressions; OpenSSL's spends about three times as long
// per round copying and freeing contexts. Same function, same output.
std::string pbkdf2Sha256(const std::string& password, const std::string& salt, int iterations, size_t length) {
  if (iterations < 1 || length == 0) throw std::runtime_error("PBKDF2 needs at least one round and one byte");
  std::string out(length, '\0');
  pbkdf2_hmac_sha256(password.size(), reinterpret_cast<const uint8_t*>(password.data()),
                     static_cast<unsigned>(iterations), salt.size(), reinterpret_cast<const uint8_t*>(salt.data()),
                     length, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

std::string sha256(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

bool equalConstantTime(const std::string& a, const std::string& b) {
  // The size test must come first: CRYPTO_memcmp reads a.size() bytes from both strings. Different
  // lengths therefore return at once.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kelo::servercrypto
