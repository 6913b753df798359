#include "sdk/util/EncryptTool.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <memory>

#include "platform/log.h"
#include "sdk/util/MyBase64.h"
#include "sdk/util/PercentCodec.h"
#include "sdk/util/Settings.h"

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

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// DES-CBC with PKCS#7 padding; `encrypting` selects the direction. The key is
// the first 8 bytes of the key text.
std::optional<std::string> desCbc(bool encrypting, const std::string& input, const std::string& key,
                                  const std::string& iv) {
  if (key.size() < kBlock || iv.size() != kBlock) return std::nullopt;
  const EVP_CIPHER* cipher = DesCipher::instance().get();
  if (!cipher) return std::nullopt;
  // One context per thread, set up again for every message: creating a context
  // costs about as much as encrypting a short payload.
  thread_local std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
  if (EVP_CipherInit_ex2(ctx.get(), cipher, k, v, encrypting ? 1 : 0, nullptr) != 1) return std::nullopt;
  if (EVP_CIPHER_CTX_set_padding(ctx.get(), 1) != 1) return std::nullopt;

  std::string out(input.size() + 2 * kBlock, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int written = 0;
  int last = 0;
  if (EVP_CipherUpdate(ctx.get(), o, &written, reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) != 1)
    return std::nullopt;
  if (EVP_CipherFinal_ex(ctx.get(), o + written, &last) != 1) return std::nullopt;
  out.resize(static_cast<size_t>(written + last));
  return out;
}

bool isAscii(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::unique_ptr<EncryptTool> EncryptTool::et() { return std::make_unique<EncryptTool>(); }

std::optional<std::string> EncryptTool::encryptUseDES(const std::string& plainText, const std::string& key) const {
  return encrypt(plainText, key, settings().desIvBytes());
}

std::optional<std::string> EncryptTool::decryptUseDES(const std::string& cipherText, const std::string& key) const {
  return decrypt(cipherText, key, settings().desIvBytes());
}

std::optional<std::string> EncryptTool::encrypt(const std::string& plainText, const std::string& key,
                                                const std::string& iv) {
  // PKCS#7 always adds 1 to 8 bytes; the ciphertext must fit its work area.
  const size_t cipherSize = kBlock * (plainText.size() / kBlock + 1);
  if (cipherSize > kCipherArea) return std::nullopt;
  auto cipher = desCbc(true, plainText, key, iv);
  if (!cipher) return std::nullopt;
  return MyBase64::encode(*cipher);
}

std::optional<std::string> EncryptTool::decrypt(const std::string& cipherText, const std::string& key,
                                                const std::string& iv) {
  if (!isAscii(cipherText)) return std::nullopt;
  auto cipher = MyBase64::decode(cipherText);
  if (!cipher || cipher->empty() || cipher->size() % kBlock != 0) return std::nullopt;
  auto plain = desCbc(false, *cipher, key, iv);
  if (!plain || plain->size() > kPlainArea || !isValidUTF8(*plain)) return std::nullopt;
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
