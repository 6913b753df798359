#include "sdk/util/EncryptTool.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <memory>

#include "platform/log.h"
#include "sdk/util/MyBase64.h"
#include "sdk/util/OpenSslPtr.h"
#include "sdk/util/PercentCodec.h"

namespace kelo {

namespace {

// Work areas of the two directions; they bound what each direction accepts.
constexpr size_t kCipherArea = 1024;
constexpr size_t kPlainArea = 8196;
constexpr size_t kBlock = 8;

// Single DES lives in OpenSSL 3's legacy provider. It is loaded, with the
// default provider, into a library context of its own, so the rest of the
// process keeps OpenSSL's ordinary configuration. This is the one place that
// does DES.
class DesCipher {
 public:
  static const DesCipher& instance() {
    static const DesCipher cipher;
    return cipher;
  }

  const EVP_CIPHER* get() const { return cipher_; }

 private:
  DesCipher() {
    ctx_ = OSSL_LIB_CTX_new();
    if (!ctx_) return;
    legacy_ = OSSL_PROVIDER_load(ctx_, "legacy");
    default_ = OSSL_PROVIDER_load(ctx_, "default");
    if (legacy_ && default_) cipher_ = EVP_CIPHER_fetch(ctx_, "DES-CBC", nullptr);
  }
  // Held for the life of the process.
  OSSL_LIB_CTX* ctx_ = nullptr;
  OSSL_PROVIDER* legacy_ = nullptr;
  OSSL_PROVIDER* default_ = nullptr;
  EVP_CIPHER* cipher_ = nullptr;
};

// A DES-CBC context of one direction, kept keyed between messages: every
// payload of a process uses the same key, and setting a key up (a fresh key
// schedule inside the provider) costs more than the IV reset a message needs.
class DesContext {
 public:
  explicit DesContext(bool encrypting) : encrypting_(encrypting), ctx_(EVP_CIPHER_CTX_new()) {}

  // Runs the cipher over input into out (which must hold input + 8 bytes);
  // the byte count written, or -1.
  int run(const unsigned char* input, int size, unsigned char* out, const std::string& key, const std::string& iv) {
    if (!ctx_ || !prepare(key, iv)) return -1;
    int written = 0, last = 0;
    if (EVP_CipherUpdate(ctx_.get(), out, &written, input, size) != 1 ||
        EVP_CipherFinal_ex(ctx_.get(), out + written, &last) != 1) {
      keyed_ = false;  // set the key up afresh next time
      return -1;
    }
    return written + last;
  }

 private:
  bool prepare(const std::string& key, const std::string& iv) {
    const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
    if (keyed_ && key.compare(0, kBlock, key_) == 0)
      return EVP_CipherInit_ex2(ctx_.get(), nullptr, nullptr, v, encrypting_ ? 1 : 0, nullptr) == 1;
    const EVP_CIPHER* cipher = DesCipher::instance().get();
    if (!cipher) return false;
    keyed_ = EVP_CipherInit_ex2(ctx_.get(), cipher, reinterpret_cast<const unsigned char*>(key.data()), v,
                                encrypting_ ? 1 : 0, nullptr) == 1 &&
             EVP_CIPHER_CTX_set_padding(ctx_.get(), 1) == 1;
    if (keyed_) key_.assign(key, 0, kBlock);
    return keyed_;
  }

  const bool encrypting_;
  CipherCtxPtr ctx_;
  std::string key_;  // the 8 key bytes the context holds
  bool keyed_ = false;
};

// DES-CBC with PKCS#7 padding; `encrypting` selects the direction. The key is
// the first 8 bytes of the key text. Writes into `out` (resized to fit).
bool desCbc(bool encrypting, const unsigned char* input, std::size_t size, const std::string& key,
            const std::string& iv, std::string& out) {
  if (key.size() < kBlock || iv.size() != kBlock) return false;
  thread_local DesContext encryptor(true), decryptor(false);
  out.resize(size + 2 * kBlock);
  int n = (encrypting ? encryptor : decryptor)
              .run(input, static_cast<int>(size), reinterpret_cast<unsigned char*>(out.data()), key, iv);
  if (n < 0) return false;
  out.resize(static_cast<std::size_t>(n));
  return true;
}

bool isAscii(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::unique_ptr<EncryptTool> EncryptTool::et(std::string ivBytes) { return std::make_unique<EncryptTool>(std::move(ivBytes)); }

std::optional<std::string> EncryptTool::encryptUseDES(const std::string& plainText, const std::string& key) const {
  return encrypt(plainText, key, iv_);
}

std::optional<std::string> EncryptTool::decryptUseDES(const std::string& cipherText, const std::string& key) const {
  return decrypt(cipherText, key, iv_);
}

std::optional<std::string> EncryptTool::encrypt(const std::string& plainText, const std::string& key,
                                                const std::string& iv) {
  // PKCS#7 always adds 1 to 8 bytes; the ciphertext must fit its work area.
  const size_t cipherSize = kBlock * (plainText.size() / kBlock + 1);
  if (cipherSize > kCipherArea) return std::nullopt;
  thread_local std::string cipher;  // reused: one allocation per thread, not per message
  if (!desCbc(true, reinterpret_cast<const unsigned char*>(plainText.data()), plainText.size(), key, iv, cipher))
    return std::nullopt;
  return MyBase64::encode(cipher);
}

std::optional<std::string> EncryptTool::decrypt(const std::string& cipherText, const std::string& key,
                                                const std::string& iv) {
  if (!isAscii(cipherText)) return std::nullopt;
  auto cipher = MyBase64::decode(cipherText);
  if (!cipher || cipher->empty() || cipher->size() % kBlock != 0) return std::nullopt;
  std::string plain;
  if (!desCbc(false, reinterpret_cast<const unsigned char*>(cipher->data()), cipher->size(), key, iv, plain) ||
      plain.size() > kPlainArea || !isValidUTF8(plain))
    return std::nullopt;
  return plain;
}

std::string EncryptTool::parseByte2HexString(const char* bytes) {
  if (bytes == nullptr || *bytes == '\0') return "";
  std::string hex;
  for (const char* p = bytes; *p != '\0'; ++p) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%x", static_cast<unsigned char>(*p));
    if (digits[1] == '\0') hex.push_back('0');  // "0%@" for a single digit
    hex.append(digits);
  }
  platform::NSLog("bytes 的16进制数为:" + hex);
  return hex;
}

std::string EncryptTool::parseByteArray2HexString(const char* bytes) { return parseByte2HexString(bytes); }

}  // namespace kelo
