#pragma once
// Ed25519 keys and signatures for template packages. Keys are Base64 DER texts
// (the settings' form: PKCS#8 for the private half, SubjectPublicKeyInfo for
// the public half) and are only ever read in memory.
#include <optional>
#include <string>
#include <string_view>

namespace kelo {

struct Ed25519KeyPair {
  std::string privateKeyBase64;  // PKCS#8 DER, Base64 on one line
  std::string publicKeyBase64;   // SubjectPublicKeyInfo DER, Base64 on one line
};

class Ed25519Keys {
 public:
  static std::optional<Ed25519KeyPair> generate();
  // The 64-byte signature of `data`; nothing when the key is not an Ed25519 private key.
  static std::optional<std::string> sign(std::string_view data, std::string_view privateKeyBase64);
  // False as well when the key is not an Ed25519 public key.
  static bool verify(std::string_view data, std::string_view signature, std::string_view publicKeyBase64);
  static bool isPublicKey(std::string_view publicKeyBase64);
  static bool isPrivateKey(std::string_view privateKeyBase64);
};

}  // namespace kelo
