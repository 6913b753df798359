// Order signing and result verification with in-memory keys.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/log.h"
#include "sdk/util/MyBase64.h"
#include "sdk/util/PercentCodec.h"
#include "sdk/util/RsaKeys.h"
#include "server/DevKeys.h"

namespace kelo {
namespace {

const std::string kOrder =
    "partner=\"2088000000000000\"&seller_id=\"pay@example.com\"&out_trade_no=\"K20261217001\"&subject=\"元宝\""
    "&total_fee=\"6.00\"&notify_url=\"http%3A%2F%2F127.0.0.1%2Fnotify\"";

class RsaTest : public ::testing::Test {
 protected:
  RsaKeyPair pair = DevKeys::generateRsaKeyPair(1024);
};

TEST_F(RsaTest, SignatureVerifiesWithThePublicHalfOnly) {
  auto signature = RsaKeys::signSha1(kOrder, pair.privateKeyBase64);
  ASSERT_TRUE(signature);
  EXPECT_EQ(signature->size(), 128u);
  EXPECT_TRUE(RsaKeys::verifySha1(kOrder, *signature, pair.publicKeyBase64));
  EXPECT_FALSE(RsaKeys::verifySha1(kOrder + " ", *signature, pair.publicKeyBase64));
  std::string flipped = *signature;
  flipped[5] ^= 1;
  EXPECT_FALSE(RsaKeys::verifySha1(kOrder, flipped, pair.publicKeyBase64));
  const RsaKeyPair other = DevKeys::generateRsaKeyPair(1024);
  EXPECT_FALSE(RsaKeys::verifySha1(kOrder, *signature, other.publicKeyBase64));
  EXPECT_EQ(RsaKeys::publicKeyOf(pair.privateKeyBase64), pair.publicKeyBase64);
}

TEST_F(RsaTest, OrderSignatureTextIsEscapedBase64AndDeterministic) {
  auto text = RsaKeys::signOrder(kOrder, pair.privateKeyBase64);
  ASSERT_TRUE(text);
  EXPECT_EQ(RsaKeys::signOrder(kOrder, pair.privateKeyBase64), text);

  auto base64 = percentDecode(*text);
  ASSERT_TRUE(base64);
  EXPECT_EQ(base64->size(), 172u);
  const auto specials = std::count_if(base64->begin(), base64->end(), [](char c) { return !std::isalnum(c); });
  EXPECT_EQ(text->size(), 172u + 2 * static_cast<size_t>(specials));
  for (size_t i = 0; i < text->size(); ++i) {
    if ((*text)[i] == '%') {
      const std::string escape = text->substr(i, 3);
      EXPECT_TRUE(escape == "%2B" || escape == "%2F" || escape == "%3D") << escape;
      i += 2;
    } else {
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>((*text)[i]))) << (*text)[i];
    }
  }
  EXPECT_TRUE(RsaKeys::verifySha1Base64(kOrder, *base64, pair.publicKeyBase64));

  const std::string signedOrder = RsaKeys::signedOrderString(kOrder, *text);
  EXPECT_EQ(signedOrder, kOrder + "&sign=\"" + *text + "\"&sign_type=\"RSA\"");
}

TEST_F(RsaTest, KeyTextWithLineBreaksIsAccepted) {
  std::string broken;
  for (size_t i = 0; i < pair.privateKeyBase64.size(); i += 64) broken += pair.privateKeyBase64.substr(i, 64) + "\r\n";
  EXPECT_EQ(RsaKeys::signOrder(kOrder, broken), RsaKeys::signOrder(kOrder, pair.privateKeyBase64));
  std::string brokenPublic = pair.publicKeyBase64;
  brokenPublic.insert(100, "\n");
  auto signature = RsaKeys::signSha1(kOrder, pair.privateKeyBase64);
  ASSERT_TRUE(signature);
  EXPECT_TRUE(RsaKeys::verifySha1(kOrder, *signature, brokenPublic));
}

TEST_F(RsaTest, WrapPemBreaksAt76Columns) {
  const std::string pem = RsaKeys::wrapPem(pair.privateKeyBase64, "PRIVATE KEY");
  EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  EXPECT_TRUE(pem.ends_with("\n-----END PRIVATE KEY-----\n"));
  size_t start = pem.find('\n') + 1, lines = 0;
  std::string joined;
  while (true) {
    size_t end = pem.find('\n', start);
    std::string line = pem.substr(start, end - start);
    if (line.starts_with("-----END")) break;
    EXPECT_LE(line.size(), 76u);
    if (!pem.substr(end + 1).starts_with("-----END")) {
      EXPECT_EQ(line.size(), 76u);  // every line but the last is full
    }
    joined += line;
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(joined, pair.privateKeyBase64);
  EXPECT_EQ(lines, (pair.privateKeyBase64.size() + 75) / 76);
}

TEST_F(RsaTest, UnusableKeysSignNothing) {
  // An EC key in PKCS#8 form reads, but it is not an RSA key.
  const TlsMaterial tls = DevKeys::generateTlsMaterial();
  std::string ecKey = tls.serverKeyPem.substr(tls.serverKeyPem.find('\n') + 1);
  ecKey = ecKey.substr(0, ecKey.find("-----END"));

  const std::string truncated = pair.privateKeyBase64.substr(0, 400);
  for (const std::string& key : {std::string(), std::string("not a key"), truncated, pair.publicKeyBase64, ecKey}) {
    platform::LogCapture log;
    EXPECT_FALSE(RsaKeys::signOrder(kOrder, key));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"rsa_private read error : private key is NULL"});
  }
  auto signature = RsaKeys::signSha1(kOrder, pair.privateKeyBase64);
  ASSERT_TRUE(signature);
  EXPECT_FALSE(RsaKeys::verifySha1(kOrder, *signature, "garbage"));
  EXPECT_FALSE(RsaKeys::verifySha1(kOrder, *signature, pair.privateKeyBase64));
  EXPECT_FALSE(RsaKeys::verifySha1Base64(kOrder, "not*base64", pair.publicKeyBase64));
  EXPECT_FALSE(RsaKeys::verifySha1Base64(kOrder, "", pair.publicKeyBase64));
}

}  // namespace
}  // namespace kelo
