// Percent escapes and JSON text.
#include <gtest/gtest.h>

#include "sdk/util/JsonText.h"
#include "sdk/util/PercentCodec.h"

namespace kelo {
namespace {

TEST(PercentTest, Decode) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"a%20b+c", "a b+c"},  // "+" stays "+"
      {"%E5%87%AF%e4%b9%90", "凯乐"},
      {"%257B", "%7B"},  // one level per call
      {"100%", std::nullopt},
      {"%4", std::nullopt},
      {"%G1", std::nullopt},
      {"%FF", std::nullopt},      // not UTF-8
      {"%C0%AF", std::nullopt},   // overlong
      {"%ED%A0%80", std::nullopt},  // surrogate
      {"", ""},
      {"凯", "凯"},
  };
  // An escape that is cut short or has a wrong digit fails the whole text, and the decoded bytes
  // must then form valid UTF-8, so no partial result comes back.
  for (const auto& c : cases) EXPECT_EQ(percentDecode(c.in), c.out) << c.in;
}

TEST(PercentTest, EscapeKeepsTheURLCharacters) {
  EXPECT_EQ(percentEscape("azAZ09!$&'()*+,-./:;=?@_~"), "azAZ09!$&'()*+,-./:;=?@_~");
  EXPECT_EQ(percentEscape("a b\"#%<>[]{}|\\^`"), "a%20b%22%23%25%3C%3E%5B%5D%7B%7D%7C%5C%5E%60");
  EXPECT_EQ(percentEscape("凯"), "%E5%87%AF");
  // The percent sign itself has to become "%25": left alone at the end of the text, it would make
  // decoding fail as "100%" does above.
  EXPECT_EQ(percentDecode(percentEscape("x=1&y=凯 %")), "x=1&y=凯 %");
}

TEST(PercentTest, EscapeAlnumLeavesOnlyLettersAndDigits) {
  EXPECT_EQ(percentEscapeAlnum("ab+/=Z9"), "ab%2B%2F%3DZ9");
  // This escape works byte by byte and does not ask for UTF-8, so a zero byte and FF go through;
  // the explicit length keeps the zero in the input.
  EXPECT_EQ(percentEscapeAlnum(std::string("\x00\xff", 2)), "%00%FF");
}

TEST(PercentTest, Utf8Validation) {
  EXPECT_TRUE(isValidUTF8("abc凯\xF0\x9F\x98\x80"));
  // In order: a lone continuation byte, two sequences cut short, a lead byte above F4, a code
  // point past U+10FFFF, and "/" written in three bytes.
  for (std::string bad : {"\x80", "\xC3", "\xE5\x87", "\xF5\x80\x80\x80", "\xF4\x90\x80\x80", "\xE0\x80\xAF"})
    EXPECT_FALSE(isValidUTF8(bad));
}

TEST(JsonTextTest, CompactUTF8AndNonThrowingParse) {
  nlohmann::json v = {{"name", "凯乐"}, {"n", 1}};
  std::string text = jsonText(v);
  // Neither the keys nor the values hold a space, so a space found here could only come from the
  // layout.
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_NE(text.find("凯乐"), std::string::npos);  // not \u escapes
  EXPECT_EQ(parseJson(text), v);
  // By default nlohmann's dump throws on invalid UTF-8, so jsonText must choose replacement; FF
  // turns into U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(jsonText(nlohmann::json("a\xff")), "\"a\xEF\xBF\xBD\"");  // invalid UTF-8 replaced
  for (const char* bad : {"", "{", "{\"a\":}", "nul", "[1,]"}) EXPECT_FALSE(parseJson(bad)) << bad;
  // A bare string is a complete JSON text, so the parser must not insist on an object or array.
  EXPECT_EQ(parseJson("\"x\""), nlohmann::json("x"));
}

}  // namespace
}  // namespace kelo
