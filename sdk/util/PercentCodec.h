#pragma once
// Percent-decoding and escaping with the exact rules the bridge and the
// reports rely on.
#include <optional>
#include <string>
#include <string_view>

namespace kelo {

// stringByReplacingPercentEscapesUsingEncoding: with UTF-8. Nothing when an
// escape is malformed ("%", "%G1") or the decoded bytes are not valid UTF-8.
// "+" stays "+".
std::optional<std::string> percentDecode(std::string_view text);

// stringByAddingPercentEscapesUsingEncoding: with UTF-8: letters, digits and
// ! $ & ' ( ) * + , - . / : ; = ? @ _ ~ stay; every other byte becomes %XX.
std::string percentEscape(std::string_view text);

// Every byte that is not an ASCII letter or digit becomes %XX.
std::string percentEscapeAlnum(std::string_view text);

bool isValidUTF8(std::string_view text);

// 0 to 15 for a hexadecimal digit (either case), -1 for any other character.
int hexDigitValue(char c);

}  // namespace kelo
