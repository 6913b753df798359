/*
 * Builds X.509 certificates in memory with OpenSSL and hands them out as PEM text. A TestCA makes
 * its key and self-signed certificate once, in the constructor, and issue() signs a new server
 * certificate with that key on each call. Both go through the same steps: newCert fills in the
 * basic fields, extend adds the extensions, and the signature comes last because it covers
 * everything before it.
 */
#include "tests/support/TestCertificates.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace kelo::test {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("test certificate: " + what); }

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

Pkey newKey() {
  Pkey key(EVP_EC_gen("P-256"));
  if (!key) fail("EC key");
  return key;
}

// Runs a PEM writer against a memory BIO and copies the text out. The writer must return 1 on
// success, as OpenSSL's PEM_write_bio functions do.
std::string pemOf(int (*write)(BIO*, void*), void* object) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio || write(bio, object) != 1) {
    BIO_free(bio);
    fail("PEM");
  }
  char* data = nullptr;
  // The data pointer belongs to the BIO, so the text is copied before the BIO is freed.
  long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return text;
}

std::string certPemOf(X509* cert) {
  return pemOf([](BIO* b, void* x) { return PEM_write_bio_X509(b, static_cast<X509*>(x)); }, cert);
}

std::string keyPemOf(EVP_PKEY* key) {
  return pemOf(
      [](BIO* b, void* k) {
        return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0, nullptr, nullptr);
      },
      key);
}

// Adds one extension written in OpenSSL's configuration syntax. The context names issuer and
// subject because values such as "hash" and "keyid" are computed from those certificates, so the
// subject's public key must be set already.
void extend(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) fail("extension " + value);
  // X509_add_ext stores a copy, so the extension made here is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert newCert(EVP_PKEY* subjectKey, const char* commonName, X509* issuer, long notBefore, long notAfter) {
  Cert cert(X509_new());
  if (!cert) fail("certificate");
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) fail("random");
  // Clearing the top bit keeps the serial within 127 bits.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  if (!bn || !BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()))) fail("serial");
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBefore);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfter);
  X509_set_pubkey(cert.get(), subjectKey);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // Without an issuer the certificate names itself, which makes it self-signed; the subject name
  // must be filled in by then.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer ? issuer : cert.get()));
  return cert;
}

}  // namespace

struct TestCA::Keys {
  Pkey key;
  Cert cert;
};

TestCA::TestCA() : keys_(std::make_unique<Keys>()) {
  keys_->key = newKey();
  // Valid from one day ago, which tolerates a clock that is a little off, to 3650 days ahead.
  keys_->cert = newCert(keys_->key.get(), "Kelo test CA", nullptr, -24L * 3600, 3650L * 24 * 3600);
  X509* ca = keys_->cert.get();
  extend(ca, ca, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  extend(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  extend(ca, ca, NID_subject_key_identifier, "hash");
  if (X509_sign(ca, keys_->key.get(), EVP_sha256()) <= 0) fail("CA signature");
  certPem_ = certPemOf(ca);
}

TestCA::~TestCA() = default;

ServerCertificate TestCA::issue(const CertificateOptions& options) const {
  Pkey key = newKey();
  X509* ca = keys_->cert.get();
  Cert cert = newCert(key.get(), "Kelo test server", ca, options.notBeforeSeconds, options.notAfterSeconds);
  extend(cert.get(), ca, NID_basic_constraints, "critical,CA:FALSE");
  extend(cert.get(), ca, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  extend(cert.get(), ca, NID_ext_key_usage, "serverAuth");
  extend(cert.get(), ca, NID_subject_alt_name, options.subjectAltNames);
  extend(cert.get(), ca, NID_subject_key_identifier, "hash");
  // "keyid" is taken from the CA certificate's subject key identifier, so the constructor has to
  // have added that one.
  extend(cert.get(), ca, NID_authority_key_identifier, "keyid");
  if (X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) <= 0) fail("server signature");
  return {certPemOf(cert.get()), keyPemOf(key.get())};
}

}  // namespace kelo::test
