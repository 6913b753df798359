// Hexadecimal text, MD5 and the small string operations of InfoTool.
#include <gtest/gtest.h>

#include "platform/log.h"
#include "sdk/util/EncryptTool.h"
#include "sdk/util/InfoTool.h"

namespace kelo {
namespace {

// Bytes from 80 up must not be sign-extended when formatted, or 80 could come out as "ffffff80";
// small values keep their leading zero, as in "0a".
TEST(HexTest, TwoLowercaseDigitsPerByteUpToTheFirstZero) {
  struct Case {
    std::string bytes;
    std::string hex;
  } cases[] = {
      {"\x0a\xff\x10", "0aff10"},
      {std::string("\x01\x00\x02", 3), "01"},
      {"\x7f\x80\x01", "7f8001"},
      {"AZ", "415a"},
  };
  for (const auto& c : cases) {
    // A new capture for each case starts without lines, so the count of two below means one line
    // from each of the two calls.
    platform::LogCapture log;
    // The functions get a pointer without a length, so the zero byte ends the input: 01 00 02
    // gives "01".
    EXPECT_EQ(EncryptTool::parseByte2HexString(c.bytes.c_str()), c.hex);
    EXPECT_EQ(EncryptTool::parseByteArray2HexString(c.bytes.c_str()), c.hex);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], "bytes 的16进制数为:" + c.hex);
  }
}

TEST(HexTest, NullOrEmptyGivesEmptyText) {
  EXPECT_EQ(EncryptTool::parseByte2HexString(nullptr), "");
  EXPECT_EQ(EncryptTool::parseByteArray2HexString(""), "");
}

TEST(Md5Test, UppercaseDigestOfTheUTF8Bytes) {
  EXPECT_EQ(InfoTool::getMD5String(""), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(InfoTool::getMD5String("abc"), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(InfoTool::getMD5String("凯乐"), "DCBE06A00888C1D1837925C19C4B8453");
  EXPECT_EQ(InfoTool::getMD5String(std::string("a\0b", 3)).size(), 32u);
  // A digest that stopped at the zero byte would be the same for both texts; the size check above
  // would not notice, since any MD5 prints as 32 digits.
  EXPECT_NE(InfoTool::getMD5String(std::string("a\0b", 3)), InfoTool::getMD5String("a"));
}

TEST(StringOpsTest, ChangeStringTakesTheLastComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"a/b/c.zip", "c.zip"}, {"plain", "plain"}, {"dir/", ""}, {"/", ""}, {"", ""}, {"/x", "x"},
  };
  // The result is what follows the last "/": nothing for "dir/", the whole text when there is no
  // slash.
  for (const auto& [in, out] : cases) EXPECT_EQ(InfoTool::changeString(in), out) << in;
}

TEST(StringOpsTest, ReplaceHtmlEntitiesDeletesSeparatorBytesInPlace) {
  // The literal is split after \xC0 because the "d" would otherwise be read as a further
  // hexadecimal digit of the escape.
  std::string buffer = "a&b c\xC0" "d\ne\rf\t\xC1";
  std::string& same = InfoTool::replaceHtmlEntities(buffer);
  EXPECT_EQ(&same, &buffer);
  // "&", space, C0, CR and LF are gone; the tab and C1 stay, so neither white space in general nor
  // high bytes in general are removed.
  EXPECT_EQ(buffer, "abcdef\t\xC1");
  std::string onlySeparators = "& \xC0\n\r";
  EXPECT_EQ(InfoTool::replaceHtmlEntities(onlySeparators), "");
}

TEST(StringOpsTest, TrimRemovesOnlySpaces) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, ""}, {"", ""}, {"   ", ""}, {" \tx ", "\tx"}, {"  a b  ", "a b"}, {"\n a\n", "\n a\n"},
  };
  // An absent value and an empty one both give "". Trimming stops at the first character that is
  // not a space, so a tab protects what follows it: " \tx " becomes "\tx".
  for (const auto& [in, out] : cases) EXPECT_EQ(InfoTool::trim(in), out) << in.value_or("(absent)");
}

}  // namespace
}  // namespace kelo
