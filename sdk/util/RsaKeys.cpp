/*
 * Signs order texts and checks signatures with keys given as Base64 text. Each call wraps its key
 * as PEM, has OpenSSL read it from memory and drops it unless it is RSA; no key is kept between
 * calls. For an order, signOrder makes the escaped signature and signedOrderString appends it to
 * the same text. Verification starts from plain Base64 or raw bytes instead.
 */
#include "sdk/util/RsaKeys.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "platform/log.h"
#include "sdk/util/MyBase64.h"
#include "sdk/util/OpenSslPtr.h"
#include "sdk/util/PercentCodec.h"

namespace kelo {

namespace {

// The PEM text goes through a read-only memory BIO; nothing touches a file.
PkeyPtr readPrivateKey(std::string_view base64) {
  // The BIO reads this string in place without copying it, so the string has to outlive the BIO.
  // Declared first, it is destroyed last.
  const std::string pem = RsaKeys::wrapPem(base64, "PRIVATE KEY");
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  // With a pass phrase supplied, OpenSSL does not fall back to prompting on the terminal when the
  // key is encrypted.
  char emptyPassPhrase[] = "";
  PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, emptyPassPhrase));
  // The PEM reader accepts other key types too, such as EC, so the type is tested separately.
  if (key && !EVP_PKEY_is_a(key.get(), "RSA")) key.reset();
  if (!key) ERR_clear_error();  // a bad key is an ordinary outcome here
  return key;
}

PkeyPtr readPublicKey(std::string_view base64) {
  const std::string pem = RsaKeys::wrapPem(base64, "PUBLIC KEY");
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  PkeyPtr key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (key && !EVP_PKEY_is_a(key.get(), "RSA")) key.reset();
  if (!key) ERR_clear_error();  // a bad key is an ordinary outcome here
  return key;
}

// Tests whether the parts of the key fit together, which reading alone does not establish. A
// context that cannot be created counts as a failed check.
bool keyCheck(EVP_PKEY* key) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  return ctx && EVP_PKEY_check(ctx.get()) == 1;
}

}  // namespace

std::string RsaKeys::wrapPem(std::string_view base64, std::string_view label) {
  std::string body;
  body.reserve(base64.size() + base64.size() / 76 + 1);
  size_t column = 0;
  for (char c : base64) {
    // Existing line breaks go first, so a key wrapped at another width comes out at 76. Other
    // characters pass through unchanged.
    if (c == '\r' || c == '\n') continue;
    body.push_back(c);
    if (++column == 76) {
      body.push_back('\n');
      column = 0;
    }
  }
  // Closes only a partial last line: 80 characters give lines of 76 and 4, while exactly 76
  // already ended with a break and must not get a blank line.
  if (column != 0) body.push_back('\n');
  std::string pem = "-----BEGIN " + std::string(label) + "-----\n";
  pem += body;
  pem += "-----END " + std::string(label) + "-----\n";
  return pem;
}

std::optional<std::string> RsaKeys::signSha1(std::string_view data, std::string_view privateKeyBase64) {
  PkeyPtr key = readPrivateKey(privateKeyBase64);
  if (!key) {
    platform::NSLog("rsa_private read error : private key is NULL");
    return std::nullopt;
  }
  if (!keyCheck(key.get())) return std::nullopt;

  MdCtxPtr ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;  // owned by ctx
  if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha1(), nullptr, key.get()) != 1) return std::nullopt;
  if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) return std::nullopt;
  size_t len = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  // The call without a buffer only asks for the largest signature size, 256 bytes for a 2048-bit
  // key. The second call signs and sets len to the size written.
  if (EVP_DigestSign(ctx.get(), nullptr, &len, in, data.size()) != 1) return std::nullopt;
  std::string signature(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &len, in, data.size()) != 1)
    return std::nullopt;
  signature.resize(len);
  return signature;
}

std::optional<std::string> RsaKeys::signOrder(std::string_view orderString, std::string_view privateKeyBase64) {
  auto signature = signSha1(orderString, privateKeyBase64);
  if (!signature) return std::nullopt;
  // Escaping turns the Base64 characters "+", "/" and "=" into "%2B", "%2F" and "%3D".
  return percentEscapeAlnum(MyBase64::encode(*signature));
}

// Inserts the signature as given, so it must already be escaped, as signOrder returns it. The
// order a="1" with signature XY becomes a="1"&sign="XY"&sign_type="RSA".
std::string RsaKeys::signedOrderString(std::string_view orderString, std::string_view signatureText) {
  std::string out(orderString);
  out += "&sign=\"";
  out += signatureText;
  out += "\"&sign_type=\"RSA\"";
  return out;
}

bool RsaKeys::verifySha1(std::string_view data, std::string_view signature, std::string_view publicKeyBase64) {
  PkeyPtr key = readPublicKey(publicKeyBase64);
  if (!key) return false;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha1(), nullptr, key.get()) != 1) return false;
  if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) return false;
  // Only 1 means a match; 0 is a mismatch and a negative value an error, so testing for nonzero
  // would accept errors.
  const bool valid = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                      signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                                      data.size()) == 1;
  // A mismatch can leave entries in the thread's OpenSSL error queue, which later calls could take
  // for their own.
  ERR_clear_error();
  return valid;
}

bool RsaKeys::verifySha1Base64(std::string_view data, std::string_view signatureBase64,
                               std::string_view publicKeyBase64) {
  auto signature = MyBase64::decode(std::string(signatureBase64));
  // Empty text decodes successfully to no bytes, so it needs its own test.
  if (!signature || signature->empty()) return false;
  return verifySha1(data, *signature, publicKeyBase64);
}

std::optional<std::string> RsaKeys::publicKeyOf(std::string_view privateKeyBase64) {
  PkeyPtr key = readPrivateKey(privateKeyBase64);
  if (!key) return std::nullopt;
  // Only the public half is encoded, in the form that readPublicKey accepts after Base64.
  std::string der = derOf(key.get(), i2d_PUBKEY);
  if (der.empty()) return std::nullopt;
  return MyBase64::encode(der);
}

bool RsaKeys::isUsablePrivateKey(std::string_view privateKeyBase64) {
  PkeyPtr key = readPrivateKey(privateKeyBase64);
  bool usable = key && keyCheck(key.get());
  // readPrivateKey clears the queue only for a key it rejects, so errors from a failed keyCheck
  // are cleared here.
  ERR_clear_error();
  return usable;
}

bool RsaKeys::isPublicKey(std::string_view publicKeyBase64) { return readPublicKey(publicKeyBase64) != nullptr; }

}  // namespace kelo
