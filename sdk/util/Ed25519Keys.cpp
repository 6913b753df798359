/*
 * Makes Ed25519 key pairs, signs and verifies with them, and tells whether a text holds a usable
 * key. Key texts go through readPrivateKey() or readPublicKey(), which drop line breaks, decode
 * Base64, parse the DER and end in onlyEd25519(). A null key from there becomes nullopt or false
 * in the public methods, so bad key text needs no separate handling.
 */
#include "sdk/util/Ed25519Keys.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "sdk/util/MyBase64.h"
#include "sdk/util/OpenSslPtr.h"

namespace kelo {

namespace {

// Allows key text wrapped over several lines; spaces and tabs are kept and go on to the decoder.
std::string stripLineBreaks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '\r' && c != '\n') out.push_back(c);
  return out;
}

PkeyPtr onlyEd25519(EVP_PKEY* key) {
  PkeyPtr owned(key);
  // The key is owned before its type is checked, so one of another type, such as RSA, is freed
  // here and becomes null.
  if (owned && EVP_PKEY_get_id(owned.get()) != EVP_PKEY_ED25519) owned.reset();
  if (!owned) ERR_clear_error();  // a bad key is an ordinary outcome here
  return owned;
}

PkeyPtr readPrivateKey(std::string_view base64) {
  auto der = MyBase64::decode(stripLineBreaks(base64));
  if (!der || der->empty()) return nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  return onlyEd25519(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der->size())));
}

PkeyPtr readPublicKey(std::string_view base64) {
  auto der = MyBase64::decode(stripLineBreaks(base64));
  if (!der || der->empty()) return nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  return onlyEd25519(d2i_PUBKEY(nullptr, &p, static_cast<long>(der->size())));
}

template <typename Encoder>
std::optional<std::string> derBase64(EVP_PKEY* key, Encoder encode) {
  std::string bytes = derOf(key, encode);
  // No bytes means the encoding failed; generate() then returns nothing rather than a pair with
  // one half missing.
  if (bytes.empty()) return std::nullopt;
  return MyBase64::encode(bytes);
}

}  // namespace

std::optional<Ed25519KeyPair> Ed25519Keys::generate() {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) return std::nullopt;
  auto privateDer = derBase64(key.get(), [](EVP_PKEY* k, unsigned char** out) {
    // PKCS#8 PrivateKeyInfo, the form the settings keep every private key in.
    Pkcs8InfoPtr info(EVP_PKEY2PKCS8(k));
    return info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), out) : 0;
  });
  auto publicDer = derBase64(key.get(), [](EVP_PKEY* k, unsigned char** out) { return i2d_PUBKEY(k, out); });
  if (!privateDer || !publicDer) return std::nullopt;
  return Ed25519KeyPair{*privateDer, *publicDer};
}

std::optional<std::string> Ed25519Keys::sign(std::string_view data, std::string_view privateKeyBase64) {
  PkeyPtr key = readPrivateKey(privateKeyBase64);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  // The digest argument stays null because Ed25519 hashes the message itself; naming one would
  // make the call fail.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return std::nullopt;
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    return std::nullopt;
  signature.resize(length);
  return signature;
}

bool Ed25519Keys::verify(std::string_view data, std::string_view signature, std::string_view publicKeyBase64) {
  PkeyPtr key = readPublicKey(publicKeyBase64);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only 1 means a match; 0 and negative values, as for a signature of the wrong length, count as
  // false.
  bool ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  // A failed check can leave entries in this thread's OpenSSL error queue, where code that reads
  // the queue later would find them.
  ERR_clear_error();
  return ok;
}

bool Ed25519Keys::isPublicKey(std::string_view publicKeyBase64) { return readPublicKey(publicKeyBase64) != nullptr; }

bool Ed25519Keys::isPrivateKey(std::string_view privateKeyBase64) {
  return readPrivateKey(privateKeyBase64) != nullptr;
}

}  // namespace kelo
