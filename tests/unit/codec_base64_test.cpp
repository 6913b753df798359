/*
 * Pins down the text form of a padded Base64 codec that uses + and /. Encoding gives one unbroken
 * line, while decoding skips white space and otherwise yields nothing on a wrong character, wrong
 * padding or data after the padding. The raw byte calls are checked first, then the text calls,
 * which add a UTF-8 rule on top of the same alphabet.
 */
#include <gtest/gtest.h>

#include "sdk/util/MyBase64.h"

namespace kelo {
namespace {

TEST(Base64Test, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(MyBase64::encode(plain), encoded);
    EXPECT_EQ(MyBase64::decode(encoded), plain);
  }
}

TEST(Base64Test, AllByteValuesRoundTrip) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  // Cutting 0 to 3 leading bytes leaves 256, 255, 254 and 253 bytes, so the text ends with two,
  // no, one and two padding signs.
  for (size_t cut = 0; cut < 4; ++cut) {
    std::string part = bytes.substr(cut);
    std::string text = MyBase64::encode(part);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(MyBase64::decode(text), part);
  }
  // The bits of FB FF split into 62, 63 and 60, which are "+", "/" and "8"; this reaches the two
  // signs that differ in the URL-safe alphabet.
  EXPECT_EQ(MyBase64::encode("\xfb\xff"), "+/8=");
}

TEST(Base64Test, StrictDecoding) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"Zm9v\r\nYmFy", "foobar"},
      {" Z g = = ", "f"},
      {"\tZm8=\v\f", "fo"},
      {"Zm9vYg", std::nullopt},       // padding missing
      {"Zm9vYg=", std::nullopt},      // padding short
      {"Zg===", std::nullopt},        // padding long
      {"Z===", std::nullopt},
      {"Zg==Zm8=", std::nullopt},     // data after padding
      {"Zm9v_mFy", std::nullopt},     // URL-safe alphabet is not this one
      {"Zm9vYmFy.", std::nullopt},
      {"Zm9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MyBase64::decode(c.text), c.bytes) << c.text;
  // The explicit length keeps the zero byte inside the text. Built from a plain literal, the
  // string would end at "Zm9v" and decode to "foo".
  EXPECT_EQ(MyBase64::decode(std::string("Zm9v\0YmFy", 9)), std::nullopt);
}

TEST(Base64Test, TextOperationsUseUTF8) {
  EXPECT_EQ(MyBase64::encodeBase64String("凯乐"), "5Yev5LmQ");
  EXPECT_EQ(MyBase64::decodeBase64String("5Yev5LmQ"), "凯乐");
  EXPECT_EQ(MyBase64::encodeBase64Data(std::string("\x00\x01", 2)), "AAE=");
  EXPECT_EQ(MyBase64::decodeBase64Data("5Yev\n5LmQ"), "凯乐");
  // Bytes that are not UTF-8 are dropped on the way in and refused on the way out.
  EXPECT_EQ(MyBase64::encodeBase64String("a\xff" "b"), MyBase64::encode("ab"));
  // The Base64 here is well formed, so the refusal comes from the UTF-8 check on the decoded byte
  // FF.
  EXPECT_EQ(MyBase64::decodeBase64String(MyBase64::encode("\xff")), std::nullopt);
  EXPECT_EQ(MyBase64::decodeBase64String("not base64!"), std::nullopt);
}

}  // namespace
}  // namespace kelo
