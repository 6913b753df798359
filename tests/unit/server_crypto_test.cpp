// The server's PBKDF2-HMAC-SHA256: known answers, and the same bytes as
// OpenSSL's for every shape of input, so accounts stored by earlier servers
// (hashed with OpenSSL) still log in.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "server/ServerCrypto.h"

namespace {

using kelo::servercrypto::pbkdf2Sha256;

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string openSslPbkdf2(const std::string& password, const std::string& salt, int iterations, size_t length) {
  std::string out(length, '\0');
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                    EVP_sha256(), static_cast<int>(length), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

TEST(ServerCrypto, Pbkdf2KnownAnswers) {
  struct Case {
    std::string password, salt;
    int iterations;
    size_t length;
    const char* expected;
  };
  const Case cases[] = {
      // RFC 7914, section 11.
      {"passwd", "salt", 1, 64,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      // The stored form of the accounts route: 100,000 rounds, 16-byte salt, 32 bytes.
      {"bench-password", std::string(16, '\0'), 100000, 32,
       "fd35c3f8f6e06ba4bd4015a39ce3fe4f1eae5701c91fc23ef7e12b013861f5eb"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hex(pbkdf2Sha256(c.password, c.salt, c.iterations, c.length)), c.expected) << c.password;
}

TEST(ServerCrypto, Pbkdf2MatchesOpenSsl) {
  struct Case {
    std::string password, salt;
    int iterations;
    size_t length;
  };
  const std::string longPassword(256, 'p');  // longer than the SHA-256 block: hashed into the key first
  const Case cases[] = {
      {"", "", 1, 32},
      {"secret", std::string("\0\1\2\xff", 4), 2, 1},
      {std::string("pass\0word", 9), "salt", 7, 33},  // a length past one block of output
      {longPassword, std::string(16, 's'), 1000, 32},
      {"\xe5\xaf\x86\xe7\xa0\x81", "salt", 4096, 100},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hex(pbkdf2Sha256(c.password, c.salt, c.iterations, c.length)),
              hex(openSslPbkdf2(c.password, c.salt, c.iterations, c.length)))
        << c.iterations << " rounds, " << c.length << " bytes";
}

TEST(ServerCrypto, Pbkdf2RefusesNoRoundsOrNoLength) {
  EXPECT_THROW(pbkdf2Sha256("secret", "salt", 0, 32), std::runtime_error);
  EXPECT_THROW(pbkdf2Sha256("secret", "salt", -5, 32), std::runtime_error);
  EXPECT_THROW(pbkdf2Sha256("secret", "salt", 1, 0), std::runtime_error);
}

}  // namespace
