// DES-CBC/PKCS#7 over Base64: the wire contract with the servers.
#include <gtest/gtest.h>

#include "sdk/util/EncryptTool.h"
#include "sdk/util/Settings.h"

namespace kelo {
namespace {

// Key text: only its first 8 bytes ("12345678") are the DES key.
const std::string kKey = "12345678abcdefghijklmnopqrstuvwxyz90";
// Sixteen hexadecimal digits give the 8 bytes of one DES block, the size CBC needs for its IV.
const std::string kIvHex = "0102030405060708";

// The IV is fixed when the tool is made, while the key text goes in with each call, so one tool
// can be tried with several keys.
class DesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings s;
    s.desKey = kKey;
    s.desIv = kIvHex;
    tool = EncryptTool::et(s.desIvBytes());
  }
  std::unique_ptr<EncryptTool> tool;
};

// Ciphertexts made with `openssl enc -des-cbc -K 3132333435363738 -iv 0102030405060708 -a -A`.
struct KnownAnswer {
  const char* plain;
  const char* base64;
};
const KnownAnswer kKnownAnswers[] = {
    {"", "b6RZDpUyxSI="},
    {"abc", "U+H0s6Ybcig="},
    {"12345678", "X2p9Uo45Tzk6Ntu6W7Ev+Q=="},  // a full block gains a whole block of padding
    {"凯乐游戏", "nt6kXuj0Lu+Fw1ziOsUQ7A=="},
};

TEST_F(DesTest, MatchesOpensslInBothDirections) {
  for (const auto& c : kKnownAnswers) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(tool->encryptUseDES(c.plain, kKey), c.base64);
    EXPECT_EQ(tool->decryptUseDES(c.base64, kKey), c.plain);
  }
}

TEST_F(DesTest, EmptyTextIsOneBlockOfPadding) {
  // PKCS#7 fills the empty text up to one 8-byte block, and 8 bytes take 12 Base64 characters, the
  // last of them "=".
  auto out = tool->encryptUseDES("", kKey);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 12u);
  EXPECT_EQ(out->back(), '=');
}

TEST_F(DesTest, OnlyTheFirstEightKeyBytesCount) {
  auto out = tool->encryptUseDES("payload", kKey);
  ASSERT_TRUE(out);
  // The replacement key has 8 + 28 = 36 characters, as long as kKey, so the two differ only after
  // the eighth byte.
  EXPECT_EQ(tool->decryptUseDES(*out, "12345678" + std::string(28, 'Z')), "payload");
  // '8' and '9' differ only in the parity bit, which DES ignores; 'A' and '1' differ in key bits.
  EXPECT_EQ(tool->decryptUseDES(*out, "12345679" + kKey.substr(8)), "payload");
  // A wrong key usually breaks the padding or the UTF-8 check but may by chance give some text, so
  // the test excludes just the original text and does not demand an empty result.
  EXPECT_NE(tool->decryptUseDES(*out, "A2345678" + kKey.substr(8)), std::optional<std::string>("payload"));
}

TEST_F(DesTest, CiphertextAreaLimitsThePlainText) {
  // These lengths sit on both sides of a block boundary. 1015 bytes pad to 1016, which is 339
  // groups of 4 or 1356 characters; 1016 and 1023 both pad to 1024, which is 342 groups or 1368
  // characters.
  for (size_t n : {1015u, 1016u, 1023u}) {
    auto out = tool->encryptUseDES(std::string(n, 'x'), kKey);
    ASSERT_TRUE(out) << n;
    EXPECT_EQ(out->size(), n >= 1016 ? 1368u : 1356u);
    EXPECT_EQ(tool->decryptUseDES(*out, kKey), std::string(n, 'x'));
  }
  // 1024 is a multiple of 8, so padding adds a whole block and the ciphertext would take 1032
  // bytes, past the 1024 that still pass above.
  EXPECT_FALSE(tool->encryptUseDES(std::string(1024, 'x'), kKey));
  // 342 three-byte characters are 1026 UTF-8 bytes: the limit counts bytes.
  std::string chinese;
  for (int i = 0; i < 342; ++i) chinese += "汉";
  EXPECT_FALSE(tool->encryptUseDES(chinese, kKey));
  // 1023 bytes are exactly 341 three-byte characters, so the cut does not split one and the text
  // stays valid UTF-8.
  EXPECT_TRUE(tool->encryptUseDES(chinese.substr(0, 1023), kKey));
}

TEST_F(DesTest, ShortKeyOrBadIvYieldsNothing) {
  EXPECT_FALSE(tool->encryptUseDES("abc", "1234567"));
  EXPECT_FALSE(tool->decryptUseDES("U+H0s6Ybcig=", "1234567"));
  // The static call takes the IV as raw bytes, and "short" has 5 where a block has 8.
  EXPECT_FALSE(EncryptTool::encrypt("abc", kKey, "short"));
  Settings s;
  s.desKey = kKey;
  // This text has the expected 16 characters, so its length cannot be the cause of the refusal;
  // the characters are.
  s.desIv = "not hex digits!!";
  // A bad IV still gives a tool that can be called; the failure shows up as an empty result of the
  // encryption.
  EXPECT_FALSE(EncryptTool::et(s.desIvBytes())->encryptUseDES("abc", kKey));
}

TEST_F(DesTest, DecryptionRejectsBadInput) {
  // The cases follow the stages of decryption: first the Base64 text, then the block length
  // ("AAAA" is 3 bytes, not a multiple of 8), then the padding, then the UTF-8 check of the plain
  // text.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"white space only", " \n"},
      {"padding missing", "U+H0s6Ybcig"},
      {"character outside the alphabet", "U+H0s6Yb-ig="},
      {"non-ASCII character", "U+H0s6Ybcig=\xC3\xA9"},
      {"not whole blocks", "AAAA"},
      {"invalid PKCS#7 padding", "XVuNylmclv4="},
      {"plain text not UTF-8", "8BERyGZDy1A="},
      {"data after the padding", "U+H0s6Ybcig=AAAA"},
  };
  for (const auto& c : cases) EXPECT_FALSE(tool->decryptUseDES(c.text, kKey)) << c.name;
}

TEST_F(DesTest, WhiteSpaceInsideBase64IsSkipped) {
  // These are the known ciphertexts from above with line breaks, tab and spaces put in, and in the
  // next line a vertical tab and a form feed.
  EXPECT_EQ(tool->decryptUseDES("nt6kXuj0\r\nLu+Fw1zi\tOsUQ 7A==\n", kKey), "凯乐游戏");
  EXPECT_EQ(tool->decryptUseDES("\vU+H0s6Y\fbcig=", kKey), "abc");
}

}  // namespace
}  // namespace kelo
