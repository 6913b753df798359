#pragma once
// RSA with SHA-1 and PKCS#1 v1.5 for Alipay order strings and results. Keys
// are Base64 DER texts (the settings' form) and are only ever read in memory.
#include <optional>
#include <string>
#include <string_view>

namespace kelo {

class RsaKeys {
 public:
  // The PEM form of a Base64 DER key: carriage returns and line feeds removed,
  // a line feed after every 76 characters, between "-----BEGIN <label>-----"
  // and "-----END <label>-----" lines. Labels: "PRIVATE KEY" (PKCS#8),
  // "PUBLIC KEY" (SubjectPublicKeyInfo).
  static std::string wrapPem(std::string_view base64, std::string_view label);

  // Raw RSA signature (PKCS#1 v1.5 over SHA-1 of `data`) with a Base64 PKCS#8
  // private key, read with an empty pass phrase and checked for consistency.
  // Nothing when the key does not read (then the line
  // "rsa_private read error : private key is NULL" is logged), is not RSA,
  // fails the key check, or signing fails.
  static std::optional<std::string> signSha1(std::string_view data, std::string_view privateKeyBase64);

  // The signature text an order string carries: signSha1, Base64 without line
  // breaks, then every byte that is not an ASCII letter or digit as "%XX".
  static std::optional<std::string> signOrder(std::string_view orderString, std::string_view privateKeyBase64);

  // ORDER&sign="SIGNATURE"&sign_type="RSA"
  static std::string signedOrderString(std::string_view orderString, std::string_view signatureText);

  // Verifies a raw signature (PKCS#1 v1.5, SHA-1) of `data` with a Base64
  // SubjectPublicKeyInfo RSA key. False when the key does not read or is not RSA.
  static bool verifySha1(std::string_view data, std::string_view signature, std::string_view publicKeyBase64);

  // The same with the signature as plain (unescaped) Base64 text; false when it
  // is not Base64.
  static bool verifySha1Base64(std::string_view data, std::string_view signatureBase64,
                               std::string_view publicKeyBase64);

  // Base64 SubjectPublicKeyInfo of the public half of a Base64 PKCS#8 RSA key;
  // nothing when the key does not read.
  static std::optional<std::string> publicKeyOf(std::string_view privateKeyBase64);

  // Whether a Base64 PKCS#8 text reads as an RSA private key that passes the
  // key check (so that signSha1 can use it); logs nothing.
  static bool isUsablePrivateKey(std::string_view privateKeyBase64);
  // Whether a Base64 SubjectPublicKeyInfo text reads as an RSA public key.
  static bool isPublicKey(std::string_view publicKeyBase64);
};

}  // namespace kelo
