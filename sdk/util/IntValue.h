#pragma once
// The integer value of a text, as the platform's intValue reads it.
#include <string_view>

namespace kelo {

// Leading white space, an optional sign, then digits; 0 when there are none;
// clamped to the 32-bit range.
int intValue(std::string_view text);

}  // namespace kelo
