/*
 * Makes a fresh set of development keys and writes it out as a settings directory.
 * DevKeys::generate collects random DES texts, two RSA pairs, a small TLS chain and an Ed25519
 * pair in one DevKeySet; writeDevSettings then spreads that set over PEM files, settings.json and
 * server.json. The two JSON files hold matching halves of the same pairs, so they must come from
 * one set. Failures surface as std::runtime_error.
 */
#include "server/DevKeys.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "sdk/util/Ed25519Keys.h"
#include "sdk/util/MyBase64.h"
#include "sdk/util/OpenSslPtr.h"

namespace kelo {

namespace {

// Callers use this as the end of a failed step and go on without a null check, so it must never
// return.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("key generation failed: " + what); }

// Unbiased random characters from `alphabet`.
std::string randomText(size_t length, std::string_view alphabet) {
  std::string out;
  // Bytes at or above limit are thrown away, so that every character is equally likely. With 62
  // characters, 256 % 62 is 8 and limit is 248, giving each character exactly four byte values.
  // The alphabet needs 1 to 256 characters: an empty one divides by zero, and a longer one makes
  // limit 0, so the loop never ends.
  const unsigned limit = 256 - (256 % alphabet.size());
  while (out.size() < length) {
    unsigned char buf[64];
    if (RAND_bytes(buf, sizeof buf) != 1) fail("no random bytes");
    for (unsigned char b : buf) {
      if (b >= limit) continue;
      out.push_back(alphabet[b % alphabet.size()]);
      if (out.size() == length) break;
    }
  }
  return out;
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the text is copied before the caller frees the
  // BIO. The explicit length matters because DER data may contain zero bytes.
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(len));
}

std::string certPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) fail("certificate PEM");
  return bioText(bio.get());
}

std::string privateKeyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // The null cipher and password arguments leave the PEM unencrypted.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    fail("private key PEM");
  return bioText(bio.get());
}

// The context gives OpenSSL both certificates: "hash" is worked out from the subject's public key
// and "keyid" is read from the issuer's key identifier. The subject's key must therefore be set
// before this is called. X509_add_ext stores a copy, so ext is still freed here.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext) fail("certificate extension");
  X509_add_ext(cert, ext.get(), -1);
}

// A null issuer makes a self-signed CA, and issuerKey must then be the certificate's own key. The
// signature covers all other fields, so signing stays last.
X509Ptr makeCert(EVP_PKEY* subjectKey, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long days) {
  X509Ptr cert(X509_new());
  if (!cert) fail("certificate");
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) fail("no random bytes");
  // Clearing the top bit keeps the serial within 16 bytes, as DER would otherwise put a zero byte
  // in front to keep it positive.
  serial[0] &= 0x7F;
  BignumPtr bn(BN_bin2bn(serial, sizeof serial, nullptr));
  if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()))) fail("serial number");
  // Starting an hour back lets a peer with a slightly slow clock accept the certificate at once.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600);
  X509_set_pubkey(cert.get(), subjectKey);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Kelo development"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // Without an issuer the certificate names itself, so its subject must be filled in before the
  // issuer name is copied.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (issuer) {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  } else {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Server certificates copy this identifier through "keyid", so the CA needs it before it signs
    // any.
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  }
  if (X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0) fail("certificate signature");
  return cert;
}

PkeyPtr ecKey() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) fail("EC key");
  return key;
}

// Writes `path` with `content`, mode 0600, whole or not at all; `exclusive`
// refuses an existing file.
void writeSecretFile(const std::filesystem::path& path, const std::string& content, bool exclusive) {
  std::string error;
  if (exclusive ? platform::createFileExclusively(path.string(), content, 0600, &error)
                : platform::writeFileAtomically(path.string(), content, 0600, &error))
    return;
  // This check only chooses the message after the write has failed. Using symlink_status counts a
  // dangling link as an existing file.
  std::error_code ec;
  if (exclusive && std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
    throw std::runtime_error(path.string() + " exists already; not overwriting it");
  throw std::runtime_error(error);
}

}  // namespace

std::string DevKeys::randomDesKey() {
  return randomText(36, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
}

std::string DevKeys::randomDesIv() { return randomText(16, "0123456789abcdef"); }

// Both halves come back as base64 of bare DER without PEM header lines: PKCS#8 for the private
// key, SubjectPublicKeyInfo for the public one.
RsaKeyPair DevKeys::generateRsaKeyPair(int bits) {
  PkeyPtr key(EVP_RSA_gen(static_cast<unsigned>(bits)));
  if (!key) fail("RSA key");
  RsaKeyPair pair;
  {
    // PKCS#8 DER of the private key.
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || i2d_PKCS8PrivateKey_bio(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
      fail("PKCS#8 encoding");
    pair.privateKeyBase64 = MyBase64::encode(bioText(bio.get()));
  }
  const std::string der = derOf(key.get(), i2d_PUBKEY);
  if (der.empty()) fail("public key encoding");
  pair.publicKeyBase64 = MyBase64::encode(der);
  return pair;
}

TlsMaterial DevKeys::generateTlsMaterial() {
  PkeyPtr caKey = ecKey();
  X509Ptr ca = makeCert(caKey.get(), "Kelo development CA", nullptr, caKey.get(), 3650);
  PkeyPtr serverKey = ecKey();
  X509Ptr server = makeCert(serverKey.get(), "localhost", ca.get(), caKey.get(), 825);
  TlsMaterial tls;
  tls.caCertPem = certPem(ca.get());
  tls.serverCertPem = certPem(server.get());
  tls.serverKeyPem = privateKeyPem(serverKey.get());
  return tls;  // the CA key is dropped here: nothing else is ever signed with it
}

DevKeySet DevKeys::generate() {
  DevKeySet keys;
  keys.desKey = randomDesKey();
  keys.desIv = randomDesIv();
  keys.orderSigning = generateRsaKeyPair(1024);
  keys.alipaySandbox = generateRsaKeyPair(1024);
  keys.tls = generateTlsMaterial();
  auto packageSigning = Ed25519Keys::generate();
  if (!packageSigning) fail("no Ed25519 key pair");
  keys.packageSigning = *packageSigning;
  return keys;
}

std::string DevKeys::writeDevSettings(const std::string& dirText, const DevKeySet& keys,
                                      const std::string& apiBaseUrl) {
  namespace fs = std::filesystem;
  const fs::path dir(dirText);
  const fs::path settingsPath = dir / "settings.json";
  const fs::path serverPath = dir / "server.json";
  std::error_code ec;
  // Both names are checked before anything is written, so a refusal leaves the directory
  // untouched. exists follows links and misses a dangling one, hence the extra is_symlink.
  for (const fs::path& file : {settingsPath, serverPath})
    if (fs::exists(file, ec) || fs::is_symlink(file, ec))
      throw std::runtime_error(file.string() + " exists already; not overwriting it");
  // Only a directory created here has its mode changed; an existing one keeps its own.
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) throw std::runtime_error("cannot create " + dir.string() + ": " + ec.message());
    ::chmod(dir.c_str(), 0700);
  }
  const fs::path dataDir = dir / "data";
  if (!fs::exists(dataDir, ec)) {
    if (::mkdir(dataDir.c_str(), 0700) != 0)
      throw std::runtime_error("cannot create " + dataDir.string() + ": " + std::strerror(errno));
  }

  // The PEM files may replace leftovers, so a run that stopped before writing either JSON file can
  // be repeated.
  writeSecretFile(dir / "ca.pem", keys.tls.caCertPem, false);
  writeSecretFile(dir / "server-cert.pem", keys.tls.serverCertPem, false);
  writeSecretFile(dir / "server-key.pem", keys.tls.serverKeyPem, false);

  nlohmann::ordered_json doc;
  doc["api_base_url"] = apiBaseUrl;
  doc["des_key"] = keys.desKey;
  doc["des_iv"] = keys.desIv;
  doc["order_signing_key"] = keys.orderSigning.privateKeyBase64;
  doc["alipay_public_key"] = keys.alipaySandbox.publicKeyBase64;
  doc["package_public_key"] = keys.packageSigning.publicKeyBase64;
  doc["ca_file"] = "ca.pem";
  nlohmann::ordered_json server;
  // This is the private half of alipay_public_key in settings.json, just as package_signing_key
  // belongs to package_public_key.
  server["alipay_sandbox_private_key"] = keys.alipaySandbox.privateKeyBase64;
  server["package_signing_key"] = keys.packageSigning.privateKeyBase64;
  server["tls_cert_file"] = "server-cert.pem";
  server["tls_key_file"] = "server-key.pem";
  server["data_dir"] = "data";
  // settings.json comes last, so once this function has created it, every other file of the set is
  // in place.
  writeSecretFile(serverPath, server.dump(2) + "\n", true);
  writeSecretFile(settingsPath, doc.dump(2) + "\n", true);
  return settingsPath.string();
}

}  // namespace kelo
