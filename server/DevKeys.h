#pragma once
// Fresh keys and certificates for a development set-up (`kelo init-dev`) and
// for tests. Nothing here is meant for production use.
#include <string>

#include "sdk/util/Ed25519Keys.h"

namespace kelo {

struct RsaKeyPair {
  std::string privateKeyBase64;  // PKCS#8 DER, Base64 on one line
  std::string publicKeyBase64;   // SubjectPublicKeyInfo DER, Base64 on one line
};

struct TlsMaterial {
  std::string caCertPem;      // self-signed CA certificate
  std::string serverCertPem;  // for 127.0.0.1 and localhost, signed by the CA
  std::string serverKeyPem;   // PKCS#8 PEM of the server certificate's key
};

struct DevKeySet {
  std::string desKey;       // 36 random ASCII letters and digits
  std::string desIv;        // 16 hexadecimal digits
  RsaKeyPair orderSigning;  // 1024-bit; the SDK signs orders with the private half
  RsaKeyPair alipaySandbox; // 1024-bit; the sandbox signs results, the SDK verifies with the public half
  TlsMaterial tls;
  Ed25519KeyPair packageSigning;  // the server and `kelo pack` sign packages, the SDK verifies
};

class DevKeys {
 public:
  static std::string randomDesKey();
  static std::string randomDesIv();
  static RsaKeyPair generateRsaKeyPair(int bits = 1024);
  static TlsMaterial generateTlsMaterial();
  static DevKeySet generate();

  // Writes DIR/settings.json with the game's keys, DIR/server.json with the
  // server's own (sandbox and package signing keys, TLS files, data folder),
  // DIR/ca.pem, DIR/server-cert.pem and DIR/server-key.pem (all mode 0600) and
  // creates DIR/data (0700); DIR itself is created (0700) when missing. Throws
  // std::runtime_error, writing nothing, when DIR/settings.json or
  // DIR/server.json exists. Returns the settings file's path.
  static std::string writeDevSettings(const std::string& dir, const DevKeySet& keys,
                                      const std::string& apiBaseUrl = "https://127.0.0.1:8443");
};

}  // namespace kelo
