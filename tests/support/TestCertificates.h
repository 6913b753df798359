#pragma once
// A throwaway certificate authority for tests: server certificates with any
// names and validity window, valid, expired or made out to another host.
#include <memory>
#include <string>

namespace kelo::test {

struct ServerCertificate {
  std::string certPem;
  std::string keyPem;  // PKCS#8 PEM
};

struct CertificateOptions {
  std::string subjectAltNames = "IP:127.0.0.1,DNS:localhost";  // OpenSSL's extension syntax
  long notBeforeSeconds = -3600;                               // from now
  long notAfterSeconds = 30L * 24 * 3600;                      // from now
};

class TestCA {
 public:
  TestCA();  // a fresh EC key and a self-signed CA certificate
  ~TestCA();
  TestCA(const TestCA&) = delete;
  TestCA& operator=(const TestCA&) = delete;

  const std::string& certPem() const { return certPem_; }
  // A new key and a server certificate for it, signed by this CA.
  ServerCertificate issue(const CertificateOptions& options = {}) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string certPem_;
};

}  // namespace kelo::test
